// Inputs that once crashed the program or held a thread for minutes, through the code that meets them:
// the settings file read at start-up, and a failed service reply through the client from a loopback
// server. The text cap and the nesting limit refuse them, so the time must not grow with the input's
// size: 10 MB and 100 MB cost what the file at the cap costs, 5 MB and 50 MB what the reply at the cap
// costs.
//
//   ninja -C build/<dir> inputs_bench && build/<dir>/bench/inputs_bench
#include "api/bootstrap.hpp"
#include "base/json.hpp"
#include "state/settings.hpp"
#include "support/hostile_inputs.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// small_values(CAP - 1) is at most CAP bytes long: the longest text that is still parsed.
constexpr std::int64_t CAP = base::json::MAX_TEXT_BYTES;

enum Shape : std::int64_t { SmallValues, Nested };

std::string input_of(Shape shape, std::size_t bytes, const std::string& member) {
    return shape == Nested ? hostile::nested_arrays(bytes / 2) : hostile::small_values(bytes, member);
}

// The most memory the process has held so far.
long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void settings_file(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "orvane-inputs-bench";
    ::setenv("APPDATA", dir.c_str(), 1);
    const auto path = dictation::settings_path();
    const std::string text =
        input_of(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)), "language");
    std::ofstream(*path, std::ios::binary | std::ios::trunc) << text;
    const long peak_before = peak_kb();
    for (auto _ : state) {
        const auto settings = dictation::load_settings();
        if (!(settings == dictation::Settings::defaults())) {
            state.SkipWithError("the file was read as settings");
            break;
        }
    }
    std::filesystem::remove_all(dir);
    state.counters["file MB"] = static_cast<double>(text.size()) / 1e6;
    // The process's peak only grows: the first case (the file at the cap) shows what its load took at
    // most, later ones only what they took beyond every case before them.
    state.counters["peak MB"] = static_cast<double>(peak_kb() - peak_before) / 1024;
}

// A loopback HTTP server that answers every request with one 500 reply and closes the connection; it
// stops writing when the client hangs up. It is stopped by a last connection, as closing the acceptor
// does not wake a blocking accept.
class FailingServer {
  public:
    explicit FailingServer(std::string body)
        : reply_("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body),
          acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), thread_([this] { serve(); }) {}
    ~FailingServer() {
        stopping_ = true;
        tcp::socket last(io_);
        boost::system::error_code ec;
        last.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    std::string base_url() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

  private:
    void serve() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = acceptor_.accept(ec);
            if (ec || stopping_) {
                return;
            }
            asio::streambuf head;
            asio::read_until(socket, head, "\r\n\r\n", ec);
            if (!ec) {
                asio::write(socket, asio::buffer(reply_), ec);
            }
        }
    }

    std::string reply_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

void error_reply(benchmark::State& state) {
    const std::string body =
        input_of(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)), "error");
    FailingServer server(body);
    base::Runtime runtime(1, 1);
    auto client = api::ApiClient::create(server.base_url());
    for (auto _ : state) {
        auto record = base::block_on(runtime, api::fetch_bootstrap(*client, "token"));
        if (record || record.error().message() != "Request failed (500 Internal Server Error)") {
            state.SkipWithError(record ? "the reply was read as a record" : record.error().chain().c_str());
            break;
        }
    }
    state.counters["reply MB"] = static_cast<double>(body.size()) / 1e6;
}

void sizes(benchmark::internal::Benchmark* b, std::vector<std::int64_t> small_values) {
    for (std::int64_t bytes : small_values) {
        b->Args({SmallValues, bytes});
    }
    b->Args({Nested, 1'200'000});
    b->ArgNames({"nested", "bytes"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(settings_file)->Apply([](auto* b) { sizes(b, {CAP - 1, 10'000'000, 100'000'000}); });
BENCHMARK(error_reply)->Apply([](auto* b) { sizes(b, {CAP - 1, 5'000'000, 50'000'000}); });

} // namespace
