#include "base/durations.hpp"
#include "platform/replace_file.hpp"
#include "platform/thread.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/random_name.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <windows.h>

namespace platform {

namespace {

// Windows refuses to rename over a file that another program (a virus scanner, an indexer, a backup)
// holds open without leave to delete it, as "Access is denied" or as a sharing violation. Such a hold
// lasts a moment, so the rename is tried again for a while, as Windows programs do.
bool may_be_held(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// What "Access is denied" stood for: a sharing violation when another process holds the target open,
// which is no refusal of our right to write there.
DWORD true_kind(const std::wstring& target, DWORD code) {
    if (code != ERROR_ACCESS_DENIED) {
        return code;
    }
    HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : code;
    }
    CloseHandle(probe);
    return code;
}

tl::unexpected<ReplaceError> os_error(DWORD code) {
    return tl::unexpected(ReplaceError{
        base::Error(fmt::format("{} (os error {})",
                                std::error_code(static_cast<int>(code), std::system_category()).message(),
                                code)),
        code == ERROR_ACCESS_DENIED});
}

using windows::Handle;

} // namespace

tl::expected<void, ReplaceError>
replace_file(const std::filesystem::path& path, std::string_view bytes, ReplaceOptions /*options*/) {
    const std::wstring target = path.wstring();
    // The temporary file takes the old one's attributes, as a rename would otherwise drop them; a
    // read-only file stays read-only, as its mode stays on POSIX.
    const DWORD old_attributes = GetFileAttributesW(target.c_str());
    const DWORD attributes =
        old_attributes == INVALID_FILE_ATTRIBUTES
            ? FILE_ATTRIBUTE_NORMAL
            : old_attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    // A new file of our own under a name no one could guess: never one that is already there, nor a
    // link placed under the name.
    std::wstring temp;
    Handle file;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        const auto name = windows::random_name();
        if (!name) {
            return os_error(GetLastError());
        }
        temp = target + L"." + std::to_wstring(process_id()) + L"." + *name + L".tmp";
        HANDLE made = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            file.reset(made);
        } else if (const DWORD code = GetLastError(); code != ERROR_FILE_EXISTS) {
            return os_error(code);
        }
    }
    if (!file) {
        return os_error(ERROR_FILE_EXISTS);
    }
    const auto failed = [&temp](DWORD code) {
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL); // a read-only file cannot be deleted
        DeleteFileW(temp.c_str());
        return os_error(code);
    };
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) == FALSE) {
            const DWORD code = GetLastError();
            file.reset();
            return failed(code);
        }
        bytes.remove_prefix(written);
    }
    // Without this, a power cut after the rename can leave an empty file where the old one was.
    if (FlushFileBuffers(file.get()) == FALSE) {
        const DWORD code = GetLastError();
        file.reset();
        return failed(code);
    }
    if (CloseHandle(file.release()) == FALSE) {
        return failed(GetLastError());
    }
    // Windows will not replace a read-only file: it loses the attribute for the rename, and gets it back
    // when the rename fails.
    const bool read_only =
        old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (read_only &&
        SetFileAttributesW(target.c_str(), old_attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) == FALSE) {
        return failed(GetLastError());
    }
    const auto deadline = std::chrono::steady_clock::now() + base::durations().replace_retry;
    auto pause = std::chrono::milliseconds(10);
    while (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
           FALSE) {
        const DWORD code = GetLastError();
        const auto now = std::chrono::steady_clock::now();
        if (!may_be_held(code) || now >= deadline) {
            const DWORD kind = true_kind(target, code);
            if (read_only) {
                SetFileAttributesW(target.c_str(), old_attributes);
            }
            return failed(kind);
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
    return {};
}

} // namespace platform
