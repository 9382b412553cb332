/*
 * Runs a small HTTP server on its own thread, so that a test can point code at url() and then take
 * from next() what that code sent. serve() handles one connection at a time: it reads the request,
 * answers it and appends it to a queue. The queue is shared with next() under a mutex, and a
 * condition variable wakes the waiting test. The destructor ends the loop and joins the thread
 * before the members go.
 */
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace test {

// A loopback HTTP peer that answers every request with 200 and an empty body and keeps what it got.
class HttpCatcher {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
    };

    // Port 0 lets the system choose a free port, which url() reads back from the acceptor. The
    // thread starts in the body, once the mutex and queue declared after it exist, since serve()
    // uses them.
    HttpCatcher() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpCatcher() {
        // Raised before the wake-up connection, so that serve() sees it when accept returns
        // instead of waiting for a request on that connection.
        stop_ = true;
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket wake(io_); // unblocks the accept
        wake.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    HttpCatcher(const HttpCatcher&) = delete;
    HttpCatcher& operator=(const HttpCatcher&) = delete;

    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

    // The next request, waiting at most `limit`.
    std::optional<Request> next(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return !requests_.empty(); })) {
            return std::nullopt;
        }
        Request r = std::move(requests_.front());
        requests_.pop_front();
        return r;
    }

  private:
    void serve() {
        while (!stop_) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stop_) {
                return;
            }
            boost::asio::streambuf buffer;
            std::size_t head = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
            if (ec) {
                continue;
            }
            // read_until may take in more than the header: head counts the bytes through the blank
            // line, and the rest begins the body. With a Content-Length of 5 and 2 body bytes
            // already here, 3 more are read below.
            std::string data(boost::asio::buffers_begin(buffer.data()),
                             boost::asio::buffers_end(buffer.data()));
            std::string header = data.substr(0, head);
            std::size_t length = 0;
            // Starting at the first line break skips the request line.
            for (auto at = header.find("\r\n"); at != std::string::npos; at = header.find("\r\n", at + 2)) {
                auto line = header.substr(at + 2, header.find("\r\n", at + 2) - at - 2);
                auto colon = line.find(':');
                if (colon != std::string::npos) {
                    std::string name = line.substr(0, colon);
                    for (auto& c : name) {
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    }
                    if (name == "content-length") {
                        length = std::stoul(line.substr(colon + 1));
                    }
                }
            }
            std::string body = data.substr(head);
            if (body.size() < length) {
                std::string rest(length - body.size(), '\0');
                boost::asio::read(socket, boost::asio::buffer(rest), ec);
                body += rest;
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            boost::asio::write(socket, boost::asio::buffer(reply), ec);
            Request request;
            request.method = header.substr(0, header.find(' '));
            // In "POST /a HTTP/1.1" the spaces are at 4 and 7, so the path is the 2 characters
            // from 5. A query string stays part of it.
            request.path = header.substr(header.find(' ') + 1,
                                         header.find(' ', header.find(' ') + 1) - header.find(' ') - 1);
            request.body = body.substr(0, length);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            cv_.notify_all();
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Request> requests_;
};

} // namespace test
