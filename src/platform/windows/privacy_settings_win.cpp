#include "platform/privacy_settings.hpp"
#include "platform/windows/system_folder.hpp"

#include <string>

#include <windows.h>

namespace platform {

// "cmd" with "/C", "start", an empty title (start takes its first quoted argument as the window title)
// and the page's address. The addresses are fixed, so nothing from outside reaches the command line.
void open_privacy_settings(std::string_view which) {
    // By its full path: looked up through the search path, a "cmd.exe" in the current or the program's
    // folder would run in its place.
    const std::wstring folder = windows::system_folder();
    if (folder.empty()) {
        return;
    }
    const std::wstring program = folder + L"\\cmd.exe";
    const wchar_t* address = privacy_page(which) == PrivacyPage::Microphone
                                 ? L"ms-settings:privacy-microphone"
                                 : L"ms-settings:privacy";
    std::wstring command_line = L"cmd /C start \"\" ";
    command_line += address;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The interpreter only hands the address on: no console window of its own may flash up.
    if (CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &process) != FALSE) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

} // namespace platform
