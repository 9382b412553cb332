// The fake release host as a program, for end-to-end runs:
//
//   orvane-fake-release-host --release DIR [--packages-of DIR] [--address A] [--port N] [--tampered]
//                            [--no-length] [--pause MS] [--trickle BYTES,EVERY_MS] [--log FILE]
//
// serves the release that scripts/release wrote into DIR: its manifest at the update endpoint's path and
// its packages at the paths of their addresses. With --packages-of, the manifest offers the packages and
// signatures of that other release in place of its own. Each package's second half follows its first
// after MS milliseconds (300 unless given), with --trickle BYTES at a time, one piece each EVERY_MS
// milliseconds; --tampered changes one byte of it, and with --no-length the host announces no length.
//
// It prints "listening on http://ADDRESS:PORT" once it accepts connections and runs until it is
// interrupted or terminated; with --log every request is appended to FILE as one JSON line.
#include "release/release_host.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>

int main(int argc, char** argv) {
    const std::set<std::string> flags{"--tampered", "--no-length"};
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (flags.count(option) != 0) {
            options[option] = "";
        } else if (i + 1 < argc) {
            options[option] = argv[++i];
        } else {
            std::cerr << "option " << option << " needs a value\n";
            return 2;
        }
    }
    if (options.count("--release") == 0) {
        std::cerr << "missing --release\n";
        return 2;
    }
    fake::MadeRelease release;
    try {
        release = fake::MadeRelease::read(options.at("--release"));
        if (options.count("--packages-of") != 0) {
            release = release.offering_packages_of(fake::MadeRelease::read(options.at("--packages-of")));
        }
    } catch (const std::exception& e) {
        std::cerr << "cannot read the release: " << e.what() << "\n";
        return 2;
    }
    fake::Package serving;
    serving.tampered = options.count("--tampered") != 0;
    serving.announce_length = options.count("--no-length") == 0;
    // Two pieces at least, so that the progress can be followed.
    for (const auto& package : release.packages) {
        serving.pause_after = std::max(serving.pause_after, package.bytes.size() / 2);
    }
    serving.pause =
        std::chrono::milliseconds(options.count("--pause") ? std::stoi(options.at("--pause")) : 300);
    if (options.count("--trickle") != 0) {
        const std::string& trickle = options.at("--trickle");
        const auto comma = trickle.find(',');
        if (comma == std::string::npos) {
            std::cerr << "--trickle takes BYTES,EVERY_MS\n";
            return 2;
        }
        serving.trickle_bytes = std::stoul(trickle.substr(0, comma));
        serving.trickle_every = std::chrono::milliseconds(std::stoi(trickle.substr(comma + 1)));
    }

    const std::string address = options.count("--address") ? options.at("--address") : "127.0.0.1";
    const auto port =
        static_cast<std::uint16_t>(options.count("--port") ? std::stoi(options.at("--port")) : 0);
    fake::ReleaseHost host(port, address);
    host.serve(release, serving);

    std::mutex log_mutex;
    std::ofstream log;
    if (options.count("--log") != 0) {
        log.open(options.at("--log"), std::ios::app);
        host.server().on_request([&](const fake::Request& request) {
            std::lock_guard lock(log_mutex);
            log << request.to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
            log.flush();
        });
    }
    std::cout << "listening on " << host.server().base_url() << std::endl;

    boost::asio::io_context io;
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
    return 0;
}
