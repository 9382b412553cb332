#include "platform/replace_file.hpp"
#include "platform/thread.hpp"
#include "platform/windows/random_name.hpp"

#include <memory>
#include <string>
#include <system_error>

#include <windows.h>

namespace platform {

namespace {

tl::unexpected<ReplaceError> os_error(DWORD code) {
    return tl::unexpected(ReplaceError{
        base::Error(fmt::format("{} (os error {})",
                                std::error_code(static_cast<int>(code), std::system_category()).message(),
                                code)),
        code == ERROR_ACCESS_DENIED});
}

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

} // namespace

tl::expected<void, ReplaceError>
replace_file(const std::filesystem::path& path, std::string_view bytes, ReplaceOptions /*options*/) {
    const std::wstring target = path.wstring();
    // The temporary file takes the old one's attributes, as a rename would otherwise drop them.
    const DWORD old_attributes = GetFileAttributesW(target.c_str());
    const DWORD attributes = old_attributes == INVALID_FILE_ATTRIBUTES
                                 ? FILE_ATTRIBUTE_NORMAL
                                 : old_attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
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
    if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
        FALSE) {
        return failed(GetLastError());
    }
    return {};
}

} // namespace platform
