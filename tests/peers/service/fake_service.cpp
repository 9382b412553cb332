/*
 * Runs a small HTTP/1.1 server on one background thread and answers each request with a scripted,
 * configured or built-in reply. A coroutine accepts connections and starts another for each, which
 * reads one request, logs it, chooses a reply and sends it with the delays and splits the reply
 * asks for. The owner's calls and the server thread share the queues, defaults, log and callbacks
 * under one mutex. Callbacks are copied under that mutex and run after it is released, on the
 * server thread.
 */
#include "service/fake_service.hpp"

#include "service/site.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace fake {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code in a tuple instead of throwing, so a client
// that hangs up simply ends its coroutine.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Folds A to Z alone and ignores the locale, which suits header names, as these are ASCII.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The length can be set apart from the real body, or left out when the end of the connection marks
// the end of the body. Without an override, the body "{}" gives "Content-Length: 2".
std::string head_of(const Reply& reply) {
    // Without a reason of its own, a reply gets the standard phrase for its status, such as "Not
    // Found" for 404.
    std::string reason = reply.reason
                             ? *reply.reason
                             : std::string(http::obsolete_reason(static_cast<http::status>(reply.status)));
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason + "\r\n";
    if (reply.content_type) {
        head += "Content-Type: " + *reply.content_type + "\r\n";
    }
    for (const auto& [name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
    }
    if (!reply.close_delimited) {
        head +=
            "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    return head;
}

using Route = std::pair<std::string, std::string>;

} // namespace

// Members are built in the order they stand, so io has to come before the acceptor that is
// constructed from it. The mutex guards the maps, the log and the two callbacks; base needs no
// lock, as it is fixed before the thread starts.
struct FakeService::Impl {
    asio::io_context io;

    std::string base; // set once the acceptor is bound, before the server's thread starts

    const std::string& base_url() const { return base; }
    tcp::acceptor acceptor{io};
    std::thread thread;

    // Mutable, like the condition variable, so that const calls such as requests() and
    // wait_for_requests() can lock and wait.
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    // Replies used up one by one in the order they were scripted; those in defaults stay and are
    // copied for each use.
    std::map<Route, std::deque<Reply>> queued;
    std::map<Route, Reply> defaults;
    std::vector<Request> log;
    std::function<void(const Request&)> observer;
    std::function<std::optional<Reply>(const Request&)> handler;

    // The order is: scripted reply, configured default, handler, site, built-in reply. With two
    // replies scripted and a default set for a route, its first two requests get the scripted ones
    // and the third gets the default. A handler is therefore not asked about a route that has
    // either.
    Reply next_reply(const Request& request) {
        const std::string& method = request.method;
        const std::string& path = request.path;
        std::function<std::optional<Reply>(const Request&)> serve_first;
        {
            std::lock_guard lock(mutex);
            const Route route{method, path};
            // A used-up queue stays in the map, so finding the route is not enough and its
            // emptiness is tested too.
            if (auto it = queued.find(route); it != queued.end() && !it->second.empty()) {
                Reply reply = std::move(it->second.front());
                it->second.pop_front();
                return reply;
            }
            if (auto it = defaults.find(route); it != defaults.end()) {
                return it->second;
            }
            // The copy lets handle() replace the handler while this one still runs, and lets the
            // handler call back into the service without locking the mutex twice.
            serve_first = handler;
        }
        // Outside the lock: a handler may take its time (the demo transcribes a recording).
        if (serve_first) {
            if (auto reply = serve_first(request)) {
                return *reply;
            }
        }
        if (auto site = site_reply(request, base_url())) {
            return *site;
        }
        return default_reply(method, path);
    }

    // Runs before the reply is chosen, so a request whose reply is then dropped still counts in
    // the log.
    void record(const Request& request) {
        std::function<void(const Request&)> watch;
        {
            std::lock_guard lock(mutex);
            log.push_back(request);
            watch = observer;
        }
        // Wakes wait_for_requests() after the lock is released, so the waiter does not wake just
        // to block on the mutex.
        arrived.notify_all();
        // The observer is called without the lock and may therefore call requests() itself. The
        // reply is not sent until it returns.
        if (watch) {
            watch(request);
        }
    }

    // Suspends this connection alone, while the thread goes on serving the others. A delay of zero
    // returns at once without a timer.
    asio::awaitable<void> pause(std::chrono::milliseconds delay) {
        if (delay.count() > 0) {
            asio::steady_timer timer(io, delay);
            co_await timer.async_wait(use_tuple);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        boost::beast::flat_buffer buffer;
        // Beast reads as much as the buffer holds, and a fresh one holds 512 bytes: an upload of
        // megabytes would take tens of thousands of reads, each a round trip to the server under Wine.
        buffer.reserve(64 * 1024);
        for (;;) {
            http::request_parser<http::string_body> parser;
            // Beast's default limit for a request body is 1 MB, which an uploaded recording can
            // exceed. Going over either limit makes the read fail, which closes the connection
            // without a reply.
            parser.body_limit(512u * 1024 * 1024);
            parser.header_limit(64 * 1024);
            auto [ec, read] = co_await http::async_read(socket, buffer, parser, use_tuple);
            (void)read;
            // Covers a closed connection as well as a malformed request; neither reaches the log.
            if (ec) {
                co_return;
            }
            const auto& message = parser.get();
            Request request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            // Replies are matched on the path without its query: "/a?x=1" gives "/a". Without a
            // question mark, find() returns npos and the whole target is kept.
            request.path = request.target.substr(0, request.target.find('?'));
            for (const auto& field : message) {
                request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            }
            request.body = message.body();
            record(request);

            Reply reply = next_reply(request);
            // Returning destroys the socket, so the client sees the connection close without a
            // byte of reply.
            if (reply.drop) {
                co_return;
            }
            co_await pause(reply.delay_head);
            const std::string head = head_of(reply);
            // Sends the head with the first body_split bytes, and the rest after delay_body. With
            // 10 bytes, a split of 4 and a trickle of 3, the client gets 4 bytes with the head,
            // then 3, then 3.
            const std::size_t split = std::min(reply.body_split, reply.body.size());
            // The joined string is a temporary that lives until the awaited write has finished, so
            // the buffer pointing into it stays valid.
            auto [e1, n1] = co_await asio::async_write(
                socket, asio::buffer(head + reply.body.substr(0, split)), use_tuple);
            (void)n1;
            if (e1) {
                co_return;
            }
            co_await pause(reply.delay_body);
            // Without trickling, one piece holds the whole rest. An empty body makes the piece 0,
            // but the loop is then not entered, so it cannot spin.
            const std::size_t piece = reply.trickle_bytes > 0 ? reply.trickle_bytes : reply.body.size();
            for (std::size_t at = split; at < reply.body.size(); at += piece) {
                // The first piece has already waited for delay_body, so the trickle delay applies
                // just between pieces.
                if (at > split) {
                    co_await pause(reply.trickle_every);
                }
                auto [e2, n2] =
                    co_await asio::async_write(socket, asio::buffer(reply.body.substr(at, piece)), use_tuple);
                (void)n2;
                if (e2) {
                    break;
                }
            }
            boost::system::error_code ignored;
            // Closes the sending side alone. A reply without a length needs this, as the end of
            // the stream is what tells the client that the body is complete.
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            // Waits for the client to close, so that it reads the whole reply first.
            std::array<char, 256> drain{};
            // Discards whatever else the client sends and ends with its close or an error, so a
            // connection carries a single request, as the head's "Connection: close" announces.
            for (;;) {
                auto [e3, n3] = co_await socket.async_read_some(asio::buffer(drain), use_tuple);
                (void)n3;
                if (e3) {
                    co_return;
                }
            }
        }
    }

    // Every connection gets its own coroutine, so a delayed reply does not keep new clients from
    // being accepted. The first accept error ends the loop.
    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) {
                co_return;
            }
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

// Cuts a multipart body at its boundary lines. Without a boundary in the Content-Type the result
// is empty, and a malformed part ends the search but keeps the parts found before it.
std::vector<FormPart> form_parts(const Request& request) {
    const std::string type = request.header("Content-Type").value_or("");
    const auto at = type.find("boundary=");
    if (at == std::string::npos) {
        return {};
    }
    std::string boundary = type.substr(at + 9);
    // Removes parameters that follow the boundary, then the quotes around it, since the delimiter
    // in the body carries neither.
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    const std::string delimiter = "--" + boundary;
    const std::string& body = request.body;
    std::vector<FormPart> parts;
    for (auto start = body.find(delimiter); start != std::string::npos;) {
        // Two more dashes mark the closing delimiter: with the boundary "abc", parts start at
        // "--abc" and the body ends at "--abc--".
        if (body.compare(start + delimiter.size(), 2, "--") == 0) {
            break;
        }
        const auto begin = start + delimiter.size() + 2; // past the line break
        // The line break before a delimiter belongs to the delimiter, so searching for both
        // together keeps it out of the part's bytes.
        const auto next = body.find("\r\n" + delimiter, begin);
        const auto head_end = body.find("\r\n\r\n", begin);
        // A blank line found beyond the next delimiter belongs to a later part, which means this
        // one has no end to its headers.
        if (next == std::string::npos || head_end == std::string::npos || head_end > next) {
            break;
        }
        const std::string head = body.substr(begin, head_end - begin);
        auto quoted = [&](const std::string& key) -> std::optional<std::string> {
            // The leading space keeps a search for name from matching inside filename. The value
            // starts after that space, the key, the equals sign and the quote, hence key.size() +
            // 3.
            const auto k = head.find(" " + key + "=\"");
            if (k == std::string::npos) {
                return std::nullopt;
            }
            const auto value = k + key.size() + 3;
            return head.substr(value, head.find('"', value) - value);
        };
        FormPart part;
        part.name = quoted("name").value_or("");
        part.file_name = quoted("filename");
        if (const auto c = head.find("Content-Type: "); c != std::string::npos) {
            // The head was cut before its blank line, so its last header has no line break and
            // runs to the end of the string.
            const auto end = head.find("\r\n", c);
            part.content_type =
                head.substr(c + 14, end == std::string::npos ? std::string::npos : end - c - 14);
        }
        part.body = body.substr(head_end + 4, next - head_end - 4);
        parts.push_back(std::move(part));
        // Skips the line break, so that start points at the dashes of the next delimiter, as the
        // loop expects.
        start = next + 2;
    }
    return parts;
}

// Fields other than status and body keep the defaults of Reply. Strings in the body have to be
// valid UTF-8, because dump() throws on others.
Reply json_reply(int status, const nlohmann::json& body) {
    Reply reply;
    reply.status = status;
    reply.body = body.dump();
    return reply;
}

// Missing keys keep their defaults, and a value of the wrong type throws. When both "json" and
// "body" are given, "json" wins.
Reply reply_from_json(const nlohmann::json& script) {
    Reply reply;
    reply.status = script.value("status", 200);
    if (script.contains("reason")) {
        reply.reason = script.at("reason").get<std::string>();
    }
    if (script.contains("json")) {
        reply.body = script.at("json").dump();
    } else {
        reply.body = script.value("body", std::string());
    }
    // A null removes the Content-Type header, while a missing key leaves the default type in
    // place.
    if (script.contains("content_type")) {
        const auto& type = script.at("content_type");
        reply.content_type =
            type.is_null() ? std::nullopt : std::optional<std::string>(type.get<std::string>());
    }
    // Headers are given as [name, value] pairs, which keeps their order and lets a name occur
    // twice; a JSON object could not hold a repeated name.
    for (const auto& header : script.value("headers", nlohmann::json::array())) {
        reply.headers.emplace_back(header.at(0).get<std::string>(), header.at(1).get<std::string>());
    }
    reply.delay_head = std::chrono::milliseconds(script.value("delay_head_ms", 0));
    reply.delay_body = std::chrono::milliseconds(script.value("delay_body_ms", 0));
    reply.body_split = script.value("body_split", std::size_t{0});
    reply.trickle_bytes = script.value("trickle_bytes", std::size_t{0});
    reply.trickle_every = std::chrono::milliseconds(script.value("trickle_every_ms", 0));
    if (script.contains("content_length")) {
        reply.content_length = script.at("content_length").get<std::size_t>();
    }
    reply.drop = script.value("drop", false);
    reply.close_delimited = script.value("close_delimited", false);
    return reply;
}

// The last resort of next_reply(), with fixed answers that let a client sign in and dictate
// without any script. A method and path not listed here get a 404.
Reply default_reply(const std::string& method, const std::string& path) {
    const nlohmann::json tokens{
        {"access_token", "fake-access-token"},
        {"refresh_token", "fake-refresh-token"},
        {"expires_in", 3600},
        {"user", {{"email", "clinician@example.com"}, {"full_name", "Test Clinician"}}}};
    if (method == "POST" && (path == "/api/v1/auth/login" || path == "/api/v1/auth/passwordless_verify" ||
                             path == "/api/v1/auth/refresh")) {
        return json_reply(200, tokens);
    }
    if (method == "POST" && path == "/api/v1/auth/passwordless") {
        return json_reply(200, {{"sent", true}});
    }
    if (method == "DELETE" && path == "/api/v1/auth/logout") {
        Reply reply;
        reply.status = 204;
        // A 204 has no body, so it carries no content type either.
        reply.content_type.reset();
        return reply;
    }
    if (method == "GET" && path == "/api/v1/dictation/bootstrap") {
        return json_reply(200,
                          {{"default_language", "en"},
                           {"default_note_template_id", 1},
                           {"note_templates", {{{"id", 1}, {"name", "SOAP note"}, {"folder_id", nullptr}}}},
                           {"note_template_folders", nlohmann::json::array()},
                           {"stt", {{"websocket_url", ""}}},
                           {"desktop_preferences", nlohmann::json::object()}});
    }
    if (method == "POST" && path == "/api/v1/dictation/stt_token") {
        return json_reply(200, {{"access_token", "fake-stt-token"}});
    }
    if (method == "POST" && path == "/api/v1/dictation/transcribe") {
        return json_reply(200, {{"transcript", "hello world"}, {"text", "Hello world."}});
    }
    if (method == "POST" && path == "/api/v1/dictation/format") {
        return json_reply(200, {{"text", "Hello world."}});
    }
    if (method == "POST" && path == "/api/v1/dictation/record") {
        return json_reply(201, nlohmann::json::object());
    }
    if (method == "PATCH" && path == "/api/v1/dictation/preferences") {
        Reply reply;
        reply.status = 204;
        reply.content_type.reset();
        return reply;
    }
    return json_reply(404, {{"error", "not found"}});
}

// Ignores the case of the name and returns the first match when a header is repeated.
std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

nlohmann::json Request::to_json() const {
    nlohmann::json headers_json = nlohmann::json::array();
    for (const auto& [key, value] : headers) {
        // Written as two-element arrays, so repeated headers survive and stay in the order they
        // arrived.
        headers_json.push_back({key, value});
    }
    return {{"method", method}, {"target", target}, {"headers", headers_json}, {"body", body}};
}

// Once this returns, the socket is listening and a client may connect at once. Port 0 lets the
// system pick a free port, so the address is read back from the bound socket. A failure to bind or
// listen throws.
FakeService::FakeService(std::uint16_t port, const std::string& address) : impl_(std::make_unique<Impl>()) {
    const tcp::endpoint endpoint(asio::ip::make_address(address), port);
    impl_->acceptor.open(endpoint.protocol());
    // Lets a new server take a fixed port again while old connections on it are still in their
    // closing wait.
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    const auto local = impl_->acceptor.local_endpoint();
    impl_->base = "http://" + local.address().to_string() + ":" + std::to_string(local.port());
    // Has to come before the thread starts, because run() returns at once when the context has no
    // work.
    asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Stopping the context makes run() return after the step in progress, without waiting for delays
// that are still pending. The join must come before impl_ is destroyed, as the thread uses it.
FakeService::~FakeService() {
    impl_->io.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::uint16_t FakeService::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeService::base_url() const { return impl_->base_url(); }

// The path is matched without a query, so one given with a question mark would not be found.
// Replies to the same route queue up behind those already there.
void FakeService::script(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[{method, path}].push_back(std::move(reply));
}

void FakeService::set_default(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->defaults[{method, path}] = std::move(reply);
}

// Adds to what is already queued, while a "default" replaces the route's earlier one. Each route
// needs "method" and "path"; "replies" and "default" may be missing.
void FakeService::load_script(const nlohmann::json& script) {
    for (const auto& route : script.value("routes", nlohmann::json::array())) {
        const std::string method = route.at("method").get<std::string>();
        const std::string path = route.at("path").get<std::string>();
        for (const auto& reply : route.value("replies", nlohmann::json::array())) {
            this->script(method, path, reply_from_json(reply));
        }
        if (route.contains("default")) {
            set_default(method, path, reply_from_json(route.at("default")));
        }
    }
}

// Returns a copy, since the server thread may append to the log as soon as the lock is released.
std::vector<Request> FakeService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<Request> FakeService::requests_to(const std::string& method, const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Request> out;
    for (const auto& request : impl_->log) {
        if (request.method == method && request.path == path) {
            out.push_back(request);
        }
    }
    return out;
}

// Counts requests to any route since the last clear, including those that came before the call.
// Returns false when the limit passes first; the predicate also guards against spurious wake-ups.
bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

// Starts the count of wait_for_requests() from zero again; scripted replies, defaults and
// callbacks stay.
void FakeService::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

// Replaces the earlier handler; a call already under way finishes with its own copy.
void FakeService::handle(std::function<std::optional<Reply>(const Request&)> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

// Takes effect with the next request recorded; those already in the log are not replayed.
void FakeService::on_request(std::function<void(const Request&)> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->observer = std::move(observer);
}

} // namespace fake
