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

} // namespace platform
