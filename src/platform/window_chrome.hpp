#pragma once

#include "platform/foreground.hpp"

#include <cstdint>
#include <memory>

namespace platform {

// Makes a window's title bar and border follow the program's theme. `border` is 0x00BBGGRR (red in the
// low byte; the top byte is not used). On Windows both the dark-mode and the border-colour attribute are
// set; on Linux only the dark or light theme hint is, and the colour is unused. Failures are ignored.
// Callable from any thread.
void paint_window_chrome(WindowHandle window, bool light, std::uint32_t border);

// The painter as the engine holds it among its services (tests record what it paints).
class WindowChrome {
  public:
    virtual ~WindowChrome() = default;
    WindowChrome() = default;
    WindowChrome(const WindowChrome&) = delete;
    WindowChrome& operator=(const WindowChrome&) = delete;

    // paint_window_chrome on the system's window. Any thread.
    virtual void paint(WindowHandle window, bool light, std::uint32_t border) = 0;
};

// The system's painter: paint_window_chrome itself.
inline std::shared_ptr<WindowChrome> make_window_chrome() {
    struct SystemChrome final : WindowChrome {
        void paint(WindowHandle window, bool light, std::uint32_t border) override {
            paint_window_chrome(window, light, border);
        }
    };
    return std::make_shared<SystemChrome>();
}

} // namespace platform
