#include "platform/bar_styles.hpp"

namespace platform {

// The bar's creation settings already give it the X11 hints: "skip taskbar" _NET_WM_STATE_SKIP_TASKBAR,
// "not focusable" WM_HINTS input false (which the shell lifts while the picker is open).
void add_bar_styles(WindowHandle) {}

} // namespace platform
