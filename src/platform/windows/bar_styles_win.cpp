#include "platform/bar_styles.hpp"

#include <windows.h>

namespace platform {

void add_bar_styles(WindowHandle window) {
    if (window == 0) {
        return;
    }
    HWND hwnd = reinterpret_cast<HWND>(window);
    const LONG_PTR styles = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, styles | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
}

// The transparent web view makes the bar a layered window: the system composes it, and a click on a
// fully transparent pixel goes to the window below. Nothing to shape.
void shape_bar(WindowHandle, const std::vector<PixelRect>&) {}

} // namespace platform
