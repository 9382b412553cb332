// The fake service as a program, for end-to-end runs:
//
//   orvane-fake-service [--port N] [--script FILE] [--log FILE]
//
// It prints "listening on http://127.0.0.1:PORT" once it accepts connections and runs until it is
// interrupted or terminated. The script is a JSON file:
//
//   {"routes": [{"method": "POST", "path": "/api/v1/auth/login",
//                "replies": [{"status": 401, "json": {"error": "Wrong password"}}],
//                "default": {"status": 200, "json": {...}}}]}
//
// Each reply may give "status", "reason", "body" (text) or "json" (a value), "content_type" (null: no
// header), "headers" ([[name, value]]), "delay_head_ms", "body_split" with "delay_body_ms",
// "trickle_bytes" with "trickle_every_ms", "content_length", "close_delimited" (no Content-Length) and
// "drop". Queued replies are used once
// each; then the route's default; then the built-in one. Without a script the service also serves a
// small web application of its own (the sign-in address of /api/v1/auth/web_session, "/", "/dictations",
// "/users/sign_out", "/framed", two downloads under "/files/", a service worker "/sw.js", and "/elsewhere",
// "/top-forger" and the redirect "/bounce?to=" on the other loopback origin). With --log every request is
// appended to FILE as one JSON line.
#include "service/fake_service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string script_path;
    std::string log_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
        } else if (option == "--script") {
            script_path = argv[i + 1];
        } else if (option == "--log") {
            log_path = argv[i + 1];
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    fake::FakeService service(port);
    if (!script_path.empty()) {
        std::ifstream in(script_path);
        if (!in) {
            std::cerr << "cannot read " << script_path << "\n";
            return 2;
        }
        service.load_script(nlohmann::json::parse(in));
    }
    std::mutex log_mutex;
    std::ofstream log;
    if (!log_path.empty()) {
        log.open(log_path, std::ios::app);
        service.on_request([&](const fake::Request& request) {
            std::lock_guard lock(log_mutex);
            log << request.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
            log.flush();
        });
    }
    std::cout << "listening on " << service.base_url() << std::endl;

    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}
