#include "platform/replace_file.hpp"
#include "platform/update_installer.hpp"
#include "platform/windows/system_folder.hpp"

#include <string>
#include <system_error>

#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

// ERROR_ELEVATION_REQUIRED, which the cross compiler's headers lack.
constexpr DWORD ELEVATION_REQUIRED = 740;

bool is_denied(DWORD error) {
    // The user said no to the elevation prompt, or the account may not write or run the installer.
    return error == ERROR_ACCESS_DENIED || error == ERROR_CANCELLED || error == ELEVATION_REQUIRED;
}

tl::unexpected<InstallError> refuse(std::string what, DWORD error) {
    return tl::unexpected(InstallError{
        base::Error(fmt::format("{}: {}", what, std::system_category().message(static_cast<int>(error)))),
        is_denied(error)});
}

// The package is an MSI installer, run by the system's msiexec in passive mode.
class MsiInstaller final : public UpdateInstaller {
  public:
    tl::expected<void, InstallError> install(std::string_view package) override {
        std::wstring temp(MAX_PATH + 1, L'\0');
        const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
        if (length == 0 || length > temp.size()) {
            return refuse("could not name the temporary folder", GetLastError());
        }
        temp.resize(length);
        // A name of our own: nothing from the manifest reaches the path or the command line.
        const std::wstring path = temp + L"Orvane-update-" + std::to_wstring(GetCurrentProcessId()) + L".msi";
        if (auto written = replace_file(std::filesystem::path(path), package); !written) {
            return tl::unexpected(InstallError{
                base::Error(fmt::format("could not write the installer: {}", written.error().error)),
                written.error().permission_denied});
        }

        const std::wstring folder = windows::system_folder();
        if (folder.empty()) {
            return refuse("could not name the system folder", GetLastError());
        }
        // By its full path in the system folder, never through the search path.
        const std::wstring msiexec = folder + L"\\msiexec.exe";
        const std::wstring parameters = L"/i \"" + path + L"\" /passive";
        SHELLEXECUTEINFOW run{};
        run.cbSize = sizeof(run);
        run.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        run.lpVerb = L"open";
        run.lpFile = msiexec.c_str();
        run.lpParameters = parameters.c_str();
        run.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExW(&run) == FALSE) {
            return refuse("could not start the installer", GetLastError());
        }
        // The installer replaces the program's files, which this process must not hold open.
        ExitProcess(0);
    }
};

} // namespace

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path) {
    return std::make_unique<MsiInstaller>();
}

} // namespace platform
