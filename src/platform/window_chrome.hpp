#pragma once

#include "platform/foreground.hpp"

#include <cstdint>

namespace platform {

// Makes a window's title bar and border follow the program's theme. `border` is 0x00BBGGRR (red in the
// low byte; the top byte is not used). On Windows both the dark-mode and the border-colour attribute are
// set; on Linux only the dark or light theme hint is, and the colour is unused. Failures are ignored.
// Callable from any thread.
void paint_window_chrome(WindowHandle window, bool light, std::uint32_t border);

} // namespace platform
