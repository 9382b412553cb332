#pragma once

#include "platform/foreground.hpp"

namespace platform {

// Makes a window one that a click does not activate and that the taskbar and the task switcher leave
// out (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW added to its extended styles on Windows). On Linux the
// window's creation settings already ask for this, so nothing more is done. Failures are ignored.
// Main thread.
void add_bar_styles(WindowHandle window);

} // namespace platform
