/*
 * Turns PNG bytes into an icon handle, checking the signature first so that other data never
 * reaches the system call.
 */
#include "shell/win/icon.hpp"

#include <windows.h>

namespace shell::win {

std::uintptr_t icon_from_png(const std::string& png) {
    static constexpr unsigned char SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < sizeof(SIGNATURE) ||
        png.compare(0, sizeof(SIGNATURE), reinterpret_cast<const char*>(SIGNATURE), sizeof(SIGNATURE)) != 0) {
        return 0;
    }
    // Zero width and height without LR_DEFAULTSIZE keep the image's own size.
    HICON icon =
        CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                 static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
    return reinterpret_cast<std::uintptr_t>(icon);
}

} // namespace shell::win
