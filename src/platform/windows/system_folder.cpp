/*
 * Asks Windows for the folder's length, then for its text; if either call fails, the result is
 * empty.
 */
#include "platform/windows/system_folder.hpp"

#include <windows.h>

namespace platform::windows {

std::wstring system_folder() {
    const UINT length = GetSystemDirectoryW(nullptr, 0);
    if (length == 0) {
        return {};
    }
    std::wstring folder(length, L'\0');
    const UINT written = GetSystemDirectoryW(folder.data(), length);
    // Success leaves out the terminating null that length counts: for 19 characters, length is 20
    // and written 19.
    if (written == 0 || written >= length) {
        return {};
    }
    folder.resize(written);
    return folder;
}

} // namespace platform::windows
