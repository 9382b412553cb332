#include "unit/audio/server_side.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include <windows.h>

namespace server_side {

namespace {

// Wine's drive for the root of the machine's file system.
std::wstring wine_path(const std::string& unix_path) {
    std::wstring path = L"Z:";
    for (char c : unix_path) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

} // namespace

// Wine starts a Linux program that CreateProcess names, but hands it none of our handles and tells us
// nothing of its end: the program's output goes to a file, renamed when it is whole.
std::optional<std::string> run(const std::string& line, std::chrono::milliseconds limit) {
    static std::atomic<int> runs{0};
    const std::string base =
        "/tmp/orvane-audio-server-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(runs++);
    const std::string script = line + " >" + base + ".part; mv " + base + ".part " + base + ".out";
    std::wstring command = L"Z:\\bin\\sh -c \"";
    for (char c : script) {
        command += static_cast<wchar_t>(c);
    }
    command += L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return std::nullopt;
    }
    if (process.hProcess != nullptr) {
        CloseHandle(process.hProcess);
    }
    if (process.hThread != nullptr) {
        CloseHandle(process.hThread);
    }
    const std::wstring out = wine_path(base + ".out");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (GetFileAttributesW(out.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string text;
    {
        std::ifstream file(std::filesystem::path(out), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    DeleteFileW(out.c_str());
    return text;
}

std::shared_ptr<void> start_host(int&, char**) { return nullptr; }

std::string host_name() { return "wasapi"; }

bool endpoint_of_source(const std::string& endpoint, const std::string&) {
    // "{0.0.1.00000000}.{GUID}": the capture flow, then the endpoint's own GUID.
    static const std::regex capture_endpoint(
        R"(\{0\.0\.1\.[0-9A-Fa-f]{8}\}\.\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})");
    return std::regex_match(endpoint, capture_endpoint);
}

std::string default_microphone_name(const std::string&) { return "PulseAudio"; }

int streams_of_a_prepared_microphone() { return 1; }

std::optional<std::string> error_when_the_device_goes() { return "the audio device is no longer available"; }

} // namespace server_side
