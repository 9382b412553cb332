// The fake recogniser as a program of its own, for end-to-end runs:
//
//   orvane-fake-recogniser [--port N] [--tls --cert-out FILE] [--handshake-delay-ms N]
//                          [--query Q] [--script FILE | --demo]
//
// It prints "listening on URL", then one JSON line per happening (request, text, binary, close), and
// runs until it gets SIGINT or SIGTERM. With --tls it serves a fresh self-signed certificate for
// "localhost" and writes it to the --cert-out file, so that a client can trust it (SSL_CERT_FILE).
// The script file holds a JSON array of steps:
//   {"action": "text"|"binary"|"close"|"drop"|"deafen", "payload": "...", "after_frames": N,
//    "after_bytes": N, "delay_ms": N, "every_frame": true|false}
// With --demo it recognises the speech in the audio instead (pocketsphinx, English) and answers with
// interim words while the speaker speaks and final words at pauses; it loads the model before it
// listens, so that a missing model ends it at once with a one-line message.

#include "recogniser/fake_recogniser.hpp"
#include "speech/english_speech.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace {

std::vector<fake::Step> read_script(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<fake::Step> steps;
    for (const auto& item : nlohmann::json::parse(file)) {
        fake::Step step;
        const std::string action = item.value("action", "text");
        step.action = action == "binary"   ? fake::Step::Action::Binary
                      : action == "close"  ? fake::Step::Action::Close
                      : action == "drop"   ? fake::Step::Action::Drop
                      : action == "deafen" ? fake::Step::Action::Deafen
                                           : fake::Step::Action::Text;
        step.payload = item.value("payload", "");
        step.after_frames = item.value("after_frames", std::size_t{0});
        step.delay = std::chrono::milliseconds(item.value("delay_ms", 0));
        step.after_bytes = item.value("after_bytes", std::size_t{0});
        step.every_frame = item.value("every_frame", false);
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace

int main(int argc, char** argv) {
    try {
        fake::RecogniserOptions options;
        std::string cert_out;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto next = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::runtime_error(arg + " needs a value");
                }
                return argv[++i];
            };
            if (arg == "--port") {
                options.port = static_cast<std::uint16_t>(std::stoi(next()));
            } else if (arg == "--tls") {
                options.tls = true;
            } else if (arg == "--cert-out") {
                cert_out = next();
            } else if (arg == "--handshake-delay-ms") {
                options.handshake_delay = std::chrono::milliseconds(std::stoi(next()));
            } else if (arg == "--query") {
                options.query = next();
            } else if (arg == "--script") {
                options.script = read_script(next());
            } else if (arg == "--demo") {
                auto speech = std::make_shared<fake::EnglishSpeech>();
                options.listener = [speech] { return speech->listen(); };
            } else {
                throw std::runtime_error("unknown argument " + arg);
            }
        }

        // Blocked before any thread starts, so that only sigwait below sees them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        const std::uint16_t port = options.port;
        std::optional<fake::FakeRecogniser> bound;
        try {
            bound.emplace(std::move(options));
        } catch (const boost::system::system_error& e) {
            if (e.code() == boost::asio::error::address_in_use) {
                throw std::runtime_error("127.0.0.1:" + std::to_string(port) +
                                         " is in use by another program: stop it, or choose another port");
            }
            throw;
        }
        fake::FakeRecogniser& recogniser = *bound;
        if (!cert_out.empty()) {
            std::ofstream(cert_out) << recogniser.certificate().cert_pem;
        }
        recogniser.on_event([](const std::string& line) { std::cout << line << std::endl; });
        std::cout << "listening on " << recogniser.url() << std::endl;

        int received = 0;
        sigwait(&signals, &received);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "orvane-fake-recogniser: " << e.what() << "\n";
        return 2;
    }
}
