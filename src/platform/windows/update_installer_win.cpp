#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/login_item.hpp"
#include "platform/update_installer.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/random_name.hpp"
#include "platform/windows/system_folder.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <windows.h>

#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

namespace platform {

namespace {

constexpr const wchar_t* STAGING_PREFIX = L"Orvane-update-";

bool is_hex_name(std::wstring_view name) {
    return name.size() == 16 && std::all_of(name.begin(), name.end(), [](wchar_t c) {
               return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
           });
}

// "Orvane-update-" and the 16 hex digits of a random name: only folders of ours are ever removed.
bool is_staging_name(const std::wstring& name) {
    const std::wstring prefix = STAGING_PREFIX;
    return name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0 &&
           is_hex_name(std::wstring_view(name).substr(prefix.size()));
}

// A file of the program's set aside for an install: "<its name>.", 16 hex digits and ".replaced".
constexpr const wchar_t* SET_ASIDE_SUFFIX = L".replaced";

bool is_set_aside_name(std::wstring_view name) {
    const std::wstring_view suffix = SET_ASIDE_SUFFIX;
    if (name.size() <= suffix.size() + 17 || name.substr(name.size() - suffix.size()) != suffix) {
        return false;
    }
    const auto random = name.substr(name.size() - suffix.size() - 16, 16);
    return name[name.size() - suffix.size() - 17] == L'.' && is_hex_name(random);
}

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

using windows::Handle;
using windows::owned;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// The user's temporary folder, with its final backslash; none when the system cannot name it.
std::optional<std::wstring> temporary_folder() {
    std::wstring temp(MAX_PATH + 1, L'\0');
    const DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
    if (length == 0 || length > temp.size()) {
        return std::nullopt;
    }
    temp.resize(length);
    return temp;
}

// The access list of the installer's folder, in the security descriptor language: not inherited from
// the temporary folder, full control for this user alone; the system and the administrators may read,
// as the Windows Installer service must. The file inside inherits it.
bool folder_access(std::wstring& sddl) {
    HANDLE raw = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw) == FALSE) {
        return false;
    }
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || GetTokenInformation(raw, TokenUser, buffer.data(), size, &size) == FALSE) {
        return false;
    }
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &sid) == FALSE) {
        return false;
    }
    std::unique_ptr<wchar_t, LocalFreer> sid_text(sid);
    sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FRFX;;;SY)(A;OICI;FRFX;;;BA)";
    return true;
}

// The installer's folder and file, written as the package downloads: removed again unless msiexec was
// started on them.
class StagedMsi final : public StagedPackage {
  public:
    ~StagedMsi() override {
        writer_.reset();
        package_.reset();
        folder_hold_.reset();
        if (!file_.empty()) {
            DeleteFileW(file_.c_str());
        }
        if (!folder_.empty()) {
            RemoveDirectoryW(folder_.c_str());
        }
    }

    // A new folder only this user may change, and a new file in it, under names no one could guess.
    tl::expected<void, InstallError> create() {
        const auto temp = temporary_folder();
        if (!temp) {
            return refuse("could not name the temporary folder", GetLastError());
        }
        std::wstring sddl;
        if (!folder_access(sddl)) {
            return refuse("could not name this user", GetLastError());
        }
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                 nullptr) == FALSE) {
            return refuse("could not make the installer folder's access list", GetLastError());
        }
        std::unique_ptr<void, LocalFreer> descriptor_owner(descriptor);
        SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};

        // A name of our own: nothing from the manifest reaches the path or the command line. A folder
        // that is already there may be someone else's, so only a new one will do.
        for (int attempt = 0; attempt < 8 && folder_.empty(); ++attempt) {
            const auto name = windows::random_name();
            if (!name) {
                return refuse("could not name the installer folder", GetLastError());
            }
            const std::wstring folder = *temp + STAGING_PREFIX + *name;
            if (CreateDirectoryW(folder.c_str(), &security) != FALSE) {
                folder_ = folder;
            } else if (const DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS) {
                return refuse("could not make the installer folder", error);
            }
        }
        if (folder_.empty()) {
            return refuse("could not make the installer folder", ERROR_ALREADY_EXISTS);
        }
        folder_hold_ =
            owned(CreateFileW(folder_.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!folder_hold_) {
            return refuse("could not hold the installer folder", GetLastError());
        }
        const auto name = windows::random_name();
        if (!name) {
            return refuse("could not name the installer", GetLastError());
        }
        const std::wstring file = folder_ + L"\\" + *name + L".msi";
        writer_ = owned(
            CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!writer_) {
            return refuse("could not write the installer", GetLastError()); // not ours to remove
        }
        file_ = file;
        return {};
    }

    tl::expected<void, InstallError> write(std::string_view piece) override {
        if (!writer_) {
            return tl::unexpected(InstallError{base::Error("the update package was already written")});
        }
        while (!piece.empty()) {
            const DWORD chunk = piece.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(piece.size());
            DWORD written = 0;
            if (WriteFile(writer_.get(), piece.data(), chunk, &written, nullptr) == FALSE) {
                return refuse("could not write the installer", GetLastError());
            }
            piece.remove_prefix(written);
        }
        return {};
    }

    tl::expected<void, InstallError> finish() override {
        if (!writer_) {
            return tl::unexpected(InstallError{base::Error("the update package was already written")});
        }
        if (FlushFileBuffers(writer_.get()) == FALSE) {
            return refuse("could not write the installer", GetLastError());
        }
        // msiexec cannot open a file that a handle of ours may still write, so the writer goes first.
        // From here the file is read-only and shares reads alone: no one may write, rename or delete it.
        writer_.reset();
        package_ = owned(CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!package_) {
            return refuse("could not open the installer", GetLastError());
        }
        return {};
    }

    // Through the handle that holds the file until msiexec has it: what msiexec opens by its path is
    // what was checked.
    tl::expected<void, InstallError> read(const std::function<void(std::string_view piece)>& piece) override {
        if (!package_) {
            return tl::unexpected(InstallError{base::Error("the update package is not finished")});
        }
        LARGE_INTEGER start{};
        if (SetFilePointerEx(package_.get(), start, nullptr, FILE_BEGIN) == FALSE) {
            return refuse("could not read the installer back", GetLastError());
        }
        std::string buffer(1 << 16, '\0');
        for (;;) {
            DWORD got = 0;
            if (ReadFile(package_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ==
                FALSE) {
                return refuse("could not read the installer back", GetLastError());
            }
            if (got == 0) {
                return {};
            }
            piece(std::string_view(buffer.data(), got));
        }
    }

    const std::wstring& file() const { return file_; }
    bool finished() const { return static_cast<bool>(package_); }

    // Once msiexec was started on them, the folder and its file are the installer's.
    void hand_over() {
        file_.clear();
        folder_.clear();
    }

  private:
    std::wstring folder_;
    std::wstring file_;
    Handle folder_hold_; // keeps the folder from being renamed or removed
    Handle writer_;      // while the package downloads: no one else may open the file
    Handle package_;     // once written: read-only, sharing reads alone
};

// The folder of the running program, with its final backslash; none when the system cannot name it.
std::optional<std::wstring> program_folder() {
    auto program = current_executable();
    if (!program) {
        return std::nullopt;
    }
    return program->parent_path().wstring() + L"\\";
}

// The files of this process's modules in the program's folder (the program, the WebView2 loader) cannot
// be deleted or replaced while they are mapped, and they are until this process has ended, which may come
// after the installer reaches them: the installer would then leave the old files in place until a reboot,
// and start the old version again. A mapped file may be renamed, so each is renamed aside and copied back
// under its own name: the installer replaces a file nobody holds, and the program stays whole if the
// installer never gets that far. The next start removes what was set aside.
void set_aside_running_files() {
    const auto folder = program_folder();
    if (!folder) {
        return;
    }
    const Handle snapshot = owned(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId()));
    if (!snapshot) {
        return;
    }
    std::vector<std::wstring> files;
    MODULEENTRY32W module{};
    module.dwSize = sizeof(module);
    for (BOOL more = Module32FirstW(snapshot.get(), &module); more != FALSE;
         more = Module32NextW(snapshot.get(), &module)) {
        const std::wstring path = module.szExePath;
        if (path.size() > folder->size() &&
            CompareStringOrdinal(path.c_str(), static_cast<int>(folder->size()), folder->c_str(),
                                 static_cast<int>(folder->size()), TRUE) == CSTR_EQUAL &&
            path.find(L'\\', folder->size()) == std::wstring::npos) {
            files.push_back(path);
        }
    }
    for (const auto& file : files) {
        const auto random = windows::random_name();
        if (!random) {
            continue;
        }
        const std::wstring aside = file + L"." + *random + SET_ASIDE_SUFFIX;
        if (MoveFileExW(file.c_str(), aside.c_str(), 0) == FALSE) {
            continue; // the installer meets it as it is, and replaces it at the next reboot
        }
        if (CopyFileW(aside.c_str(), file.c_str(), TRUE) == FALSE) {
            MoveFileExW(aside.c_str(), file.c_str(), 0);
        }
    }
}

// The package is an MSI installer, run by the system's msiexec in passive mode.
class MsiInstaller final : public UpdateInstaller {
  public:
    tl::expected<std::unique_ptr<StagedPackage>, InstallError> stage() override {
        auto staged = std::make_unique<StagedMsi>();
        if (auto made = staged->create(); !made) {
            return tl::unexpected(std::move(made.error()));
        }
        return staged;
    }

    tl::expected<void, InstallError> install(StagedPackage& package) override {
        auto* staged = dynamic_cast<StagedMsi*>(&package);
        if (staged == nullptr) {
            return tl::unexpected(InstallError{base::Error("the update package was staged elsewhere")});
        }
        if (!staged->finished()) {
            return tl::unexpected(InstallError{base::Error("the update package is not finished")});
        }
        const std::wstring folder = windows::system_folder();
        if (folder.empty()) {
            return refuse("could not name the system folder", GetLastError());
        }
        // By its full path in the system folder, never through the search path.
        const std::wstring msiexec = folder + L"\\msiexec.exe";
        const std::wstring parameters = L"/i \"" + staged->file() + L"\" /passive";
        set_aside_running_files();
        SHELLEXECUTEINFOW run{};
        run.cbSize = sizeof(run);
        run.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
        run.lpVerb = L"open";
        run.lpFile = msiexec.c_str();
        run.lpParameters = parameters.c_str();
        run.nShow = SW_SHOWNORMAL;
        if (ShellExecuteExW(&run) == FALSE) {
            return refuse("could not start the installer", GetLastError());
        }
        staged->hand_over();
        // msiexec shows its window once it has opened the package; until then (within a bound) the
        // package stays held here.
        if (run.hProcess != nullptr) {
            WaitForInputIdle(run.hProcess, static_cast<DWORD>(base::durations().installer_start.count()));
            CloseHandle(run.hProcess);
        }
        // The installer replaces the program's files, which this process must not hold open. Nothing of
        // ours runs after this: the log is written out first, and the folder is left for the next start.
        base::log::flush();
        ExitProcess(0);
    }
};

// The program's files that the last install set aside; one still mapped by a process stays.
void remove_set_aside_files() {
    const auto folder = program_folder();
    if (!folder) {
        return;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((*folder + L"*" + SET_ASIDE_SUFFIX).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    int removed = 0;
    do {
        // Our own names only, and never through a link someone put there.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
            is_set_aside_name(found.cFileName) && DeleteFileW((*folder + found.cFileName).c_str()) != FALSE) {
            ++removed;
        }
    } while (FindNextFileW(search, &found) != FALSE);
    FindClose(search);
    if (removed > 0) {
        base::log::logger("orvane_desktop_lib::platform::windows")
            ->info("removed {} program files the last update set aside", removed);
    }
}

} // namespace

void remove_stale_update_packages(std::filesystem::path) {
    remove_set_aside_files();
    const auto temp = temporary_folder();
    if (!temp) {
        return;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((*temp + STAGING_PREFIX + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    int removed = 0;
    do {
        const std::wstring name = found.cFileName;
        // Our own names only, and never through a link someone put there.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !is_staging_name(name)) {
            continue;
        }
        const std::wstring folder = *temp + name;
        WIN32_FIND_DATAW inside{};
        HANDLE files = FindFirstFileW((folder + L"\\*").c_str(), &inside);
        if (files != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring file = inside.cFileName;
                if (file != L"." && file != L".." &&
                    (inside.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    // An installer still running holds its package: that folder stays for a later start.
                    DeleteFileW((folder + L"\\" + file).c_str());
                }
            } while (FindNextFileW(files, &inside) != FALSE);
            FindClose(files);
        }
        if (RemoveDirectoryW(folder.c_str()) != FALSE) {
            ++removed;
        }
    } while (FindNextFileW(search, &found) != FALSE);
    FindClose(search);
    if (removed > 0) {
        base::log::logger("orvane_desktop_lib::platform::windows")
            ->info("removed {} installer folders left by earlier updates", removed);
    }
}

bool update_install_prompts() { return true; }

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path) {
    return std::make_unique<MsiInstaller>();
}

} // namespace platform
