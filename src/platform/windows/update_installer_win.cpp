#include "platform/update_installer.hpp"

#include <algorithm>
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

struct HandleClose {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

std::wstring system_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    buffer.resize(length < buffer.size() ? length : 0);
    return buffer;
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
        std::unique_ptr<void, HandleClose> file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) {
            file.release();
            return refuse("could not write the installer", GetLastError());
        }
        for (std::size_t done = 0; done < package.size();) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(package.size() - done, 1u << 30));
            DWORD wrote = 0;
            if (WriteFile(file.get(), package.data() + done, chunk, &wrote, nullptr) == FALSE) {
                const DWORD error = GetLastError();
                file.reset();
                DeleteFileW(path.c_str());
                return refuse("could not write the installer", error);
            }
            done += wrote;
        }
        if (FlushFileBuffers(file.get()) == FALSE) {
            const DWORD error = GetLastError();
            file.reset();
            DeleteFileW(path.c_str());
            return refuse("could not write the installer", error);
        }
        file.reset();

        const std::wstring folder = system_folder();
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
