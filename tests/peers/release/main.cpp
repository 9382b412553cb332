// The fake release host as a program, for end-to-end runs:
//
//   orvane-fake-release-host --make-key FILE [--source FILE --host URL]
//       makes a key pair into FILE; with --source also writes the C++ source that gives a program this
//       host's manifest and the key's public half in place of the build's own. The program looks for the
//       host at ORVANE_E2E_RELEASE_HOST (http://ADDRESS:PORT) where it is set, at URL otherwise, so that
//       runs side by side each serve a port of their own.
//   orvane-fake-release-host --key FILE [--address A] [--port N] --version V --package FILE
//                            [--signed-version S] [--tampered] [--no-length] [--pause MS]
//                            [--trickle BYTES,EVERY_MS] [--log FILE]
//       serves the manifest offering V with FILE as the package for linux-x86_64, signed with the key
//       (its trusted comment naming S, V unless given); the package's second half follows its first
//       after MS milliseconds (300 unless given), with --trickle BYTES at a time, one piece each
//       EVERY_MS milliseconds.
//
// Serving, it prints "listening on http://ADDRESS:PORT" once it accepts connections and runs until it is
// interrupted or terminated; with --log every request is appended to FILE as one JSON line.
#include "release/release_host.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

int make_key(const std::map<std::string, std::string>& options) {
    fake::SigningKey key;
    key.save(options.at("--make-key"));
    if (options.count("--source") != 0) {
        std::ofstream out(options.at("--source"), std::ios::trunc);
        out << "// Made by orvane-fake-release-host: the end-to-end program's release host and key.\n"
            << "#include \"lib/context.hpp\"\n\n"
            << "#include <cstdlib>\n"
            << "#include <string>\n\n"
            << "namespace lib {\n"
            << "namespace {\n"
            << "const std::string endpoint = [] {\n"
            << "    const char* host = std::getenv(\"ORVANE_E2E_RELEASE_HOST\");\n"
            << "    return std::string(host != nullptr ? host : \"" << options.at("--host") << "\") + \""
            << std::string(fake::MANIFEST_PATH) << "\";\n"
            << "}();\n"
            << "} // namespace\n"
            << "extern const std::string_view UPDATE_ENDPOINT = endpoint;\n"
            << "extern const std::string_view UPDATE_PUBLIC_KEY = \"" << key.public_key() << "\";\n"
            << "} // namespace lib\n";
        if (!out.flush()) {
            std::cerr << "cannot write " << options.at("--source") << "\n";
            return 1;
        }
    }
    std::cout << key.public_key() << std::endl;
    return 0;
}

} // namespace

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
    if (options.count("--make-key") != 0) {
        return make_key(options);
    }
    for (const char* needed : {"--key", "--version", "--package"}) {
        if (options.count(needed) == 0) {
            std::cerr << "missing " << needed << "\n";
            return 2;
        }
    }
    std::ifstream in(options.at("--package"), std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << options.at("--package") << "\n";
        return 2;
    }
    fake::Published release;
    release.version = options.at("--version");
    release.package.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    release.package.tampered = options.count("--tampered") != 0;
    if (options.count("--signed-version") != 0) {
        release.package.trusted_comment =
            fake::release_comment(options.at("--signed-version"), release.package.platform);
    }
    release.package.announce_length = options.count("--no-length") == 0;
    // Two pieces at least, so that the progress can be followed.
    release.package.pause_after = release.package.bytes.size() / 2;
    release.package.pause =
        std::chrono::milliseconds(options.count("--pause") ? std::stoi(options.at("--pause")) : 300);
    if (options.count("--trickle") != 0) {
        const std::string& trickle = options.at("--trickle");
        const auto comma = trickle.find(',');
        if (comma == std::string::npos) {
            std::cerr << "--trickle takes BYTES,EVERY_MS\n";
            return 2;
        }
        release.package.trickle_bytes = std::stoul(trickle.substr(0, comma));
        release.package.trickle_every = std::chrono::milliseconds(std::stoi(trickle.substr(comma + 1)));
    }

    const std::string address = options.count("--address") ? options.at("--address") : "127.0.0.1";
    const auto port =
        static_cast<std::uint16_t>(options.count("--port") ? std::stoi(options.at("--port")) : 0);
    fake::ReleaseHost host(fake::SigningKey::load(options.at("--key")), port, address);
    host.publish(release);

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
