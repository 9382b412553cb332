#include "platform/bar_styles.hpp"

namespace platform {

// Qt maps the bar's "not focused" and "skip taskbar" creation settings to the X11 hints
// (_NET_WM_STATE_SKIP_TASKBAR, WM_HINTS input false) itself, so there is nothing left to add here.
void add_bar_styles(WindowHandle) {}

} // namespace platform
