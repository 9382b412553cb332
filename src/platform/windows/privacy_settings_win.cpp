#include "platform/privacy_settings.hpp"

#include <string>

#include <windows.h>

namespace platform {

namespace {

// The command interpreter by its full path in the system folder: looked up through the search path, a
// "cmd.exe" in the current or the program's folder would run in its place.
std::wstring command_interpreter() {
    const UINT length = GetSystemDirectoryW(nullptr, 0);
    if (length == 0) {
        return {};
    }
    std::wstring folder(length, L'\0');
    const UINT written = GetSystemDirectoryW(folder.data(), length);
    if (written == 0 || written >= length) {
        return {};
    }
    folder.resize(written);
    return folder + L"\\cmd.exe";
}

} // namespace

// "cmd" with "/C", "start", an empty title (start takes its first quoted argument as the window title)
// and the page's address. The addresses are fixed, so nothing from outside reaches the command line.
void open_privacy_settings(std::string_view which) {
    const std::wstring program = command_interpreter();
    if (program.empty()) {
        return;
    }
    const wchar_t* address = privacy_page(which) == PrivacyPage::Microphone
                                 ? L"ms-settings:privacy-microphone"
                                 : L"ms-settings:privacy";
    std::wstring command_line = L"cmd /C start \"\" ";
    command_line += address;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &process) != FALSE) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

} // namespace platform
