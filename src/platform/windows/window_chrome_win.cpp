#include "platform/window_chrome.hpp"

#include <windows.h>

#include <dwmapi.h>

namespace platform {

namespace {

// Newer than the cross compiler's dwmapi.h.
constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
constexpr DWORD BORDER_COLOR = 34;

} // namespace

// Both attributes are set in this order whatever the first call returned; Windows versions that do not
// know an attribute fail it, and that is ignored.
void paint_window_chrome(WindowHandle window, bool light, std::uint32_t border) {
    const HWND hwnd = reinterpret_cast<HWND>(window);
    const BOOL dark = light ? FALSE : TRUE;
    DwmSetWindowAttribute(hwnd, USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
    const DWORD colour = border & 0x00FFFFFF;
    DwmSetWindowAttribute(hwnd, BORDER_COLOR, &colour, sizeof(colour));
}

} // namespace platform
