#include "platform/rename_new.hpp"

#include <string>
#include <system_error>

#include <windows.h>

namespace platform {

tl::expected<void, RenameError> rename_new(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails where anything has the name, a reparse point too:
    // https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-movefileexw
    if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const DWORD code = GetLastError();
    return tl::unexpected(RenameError{
        base::Error(fmt::format("{} (os error {})",
                                std::error_code(static_cast<int>(code), std::system_category()).message(),
                                code)),
        code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS});
}

} // namespace platform
