#include "unit/audio/server_side.hpp"

#include <QCoreApplication>

#include <cstdio>

namespace server_side {

std::optional<std::string> run(const std::string& line, std::chrono::milliseconds) {
    // The line bounds itself (it starts with timeout).
    std::FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, got);
    }
    ::pclose(pipe);
    return out;
}

std::shared_ptr<void> start_host(int& argc, char** argv) {
    // Qt Multimedia needs the application object; the test threads use the host as the program does.
    return std::make_shared<QCoreApplication>(argc, argv);
}

std::string host_name() { return "pulseaudio"; }

bool endpoint_of_source(const std::string& endpoint, const std::string& source) { return endpoint == source; }

std::string default_microphone_name(const std::string& default_source_description) {
    return default_source_description;
}

int streams_of_a_prepared_microphone() { return 0; }

std::optional<std::string> error_when_the_device_goes() { return std::nullopt; }

} // namespace server_side
