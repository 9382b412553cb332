// The fake service as a program, for end-to-end runs and the demo:
//
//   orvane-fake-service [--port N] [--script FILE] [--log FILE] [--demo --recogniser URL]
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
// "/users/sign_out", pages with a frame of the other origin "/framed", "/framed-opener",
// "/framed-mover?how=" and "/framed-downloader", three downloads under "/files/" (one slow), a service
// worker "/sw.js", and "/elsewhere", "/top-forger", "/window-opener", "/top-mover", "/downloader" and the
// redirect "/bounce?to=" on the other loopback origin). With --log every request is
// appended to FILE as one JSON line.
//
// With --demo it plays the service for scripts/run --demo (service/demo.hpp): its account, templates,
// layout and history, the recogniser at URL in its bootstrap record, and recordings transcribed by
// pocketsphinx. Before the address it prints "account EMAIL PASSWORD", and later the e-mailed codes on
// standard error.
#include "service/demo.hpp"
#include "service/fake_service.hpp"
#include "speech/english_speech.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string script_path;
    std::string log_path;
    bool demo = false;
    std::string recogniser_url;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--demo") {
            demo = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::cerr << "orvane-fake-service: " << option << " needs a value\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--port") {
            port = static_cast<std::uint16_t>(std::stoi(value));
        } else if (option == "--script") {
            script_path = value;
        } else if (option == "--log") {
            log_path = value;
        } else if (option == "--recogniser") {
            recogniser_url = value;
        } else {
            std::cerr << "orvane-fake-service: unknown option " << option << "\n";
            return 2;
        }
    }
    std::optional<fake::FakeService> bound;
    try {
        bound.emplace(port);
    } catch (const boost::system::system_error& e) {
        if (e.code() == boost::asio::error::address_in_use) {
            std::cerr << "orvane-fake-service: 127.0.0.1:" << port
                      << " is in use by another program: stop it, or choose another port\n";
        } else {
            std::cerr << "orvane-fake-service: " << e.what() << "\n";
        }
        return 2;
    }
    fake::FakeService& service = *bound;
    if (!script_path.empty()) {
        std::ifstream in(script_path);
        if (!in) {
            std::cerr << "cannot read " << script_path << "\n";
            return 2;
        }
        service.load_script(nlohmann::json::parse(in));
    }
    if (demo) {
        // The model is loaded at the first upload: most dictations are recognised live, by the recogniser.
        auto speech = std::make_shared<std::optional<fake::EnglishSpeech>>();
        auto once = std::make_shared<std::once_flag>();
        auto demo_service = std::make_shared<fake::Demo>(
            recogniser_url,
            [speech, once](const std::vector<std::int16_t>& samples) {
                std::call_once(*once, [&] { speech->emplace(); });
                return (*speech)->transcribe(samples);
            },
            [](const std::string& line) { std::cerr << line << std::endl; });
        service.handle([demo_service](const fake::Request& request) { return demo_service->reply(request); });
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
    if (demo) {
        std::cout << "account " << fake::DEMO_EMAIL << " " << fake::DEMO_PASSWORD << std::endl;
    }
    std::cout << "listening on " << service.base_url() << std::endl;

    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}
