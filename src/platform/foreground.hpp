#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A top-level window of any program: an X window id or an HWND. 0 is no window.
using WindowHandle = std::uintptr_t;

struct WindowInfo {
    std::string title;     // valid UTF-8, at most 255 characters; empty when it cannot be read
    std::uint32_t pid = 0; // 0 when unknown
    // What kind of program's window it is: X11's WM_CLASS ("xterm" and "XTerm"), the window class on
    // Windows (no instance name there). Empty when unknown.
    std::string instance_name{};
    std::string class_name{};
};

// The desktop's windows as a paste sees them: which one is in front, and a request to bring one there.
// Callable from any thread; calls may block briefly on the display server.
class Foreground {
  public:
    Foreground() = default;
    virtual ~Foreground() = default;
    Foreground(const Foreground&) = delete;
    Foreground& operator=(const Foreground&) = delete;

    // The window that has the keyboard focus now, or 0.
    virtual WindowHandle foreground_window() = 0;
    // Asks for the window to come to the front and take the focus. False when the request was refused
    // or could not be made; true does not promise the window manager obeyed (ask foreground_window).
    virtual bool raise(WindowHandle window) = 0;
    // The window's title and process id; empty fields for what cannot be read (a closed window).
    virtual WindowInfo window_info(WindowHandle window) = 0;
};

std::shared_ptr<Foreground> make_foreground();

// Brings the window forward through `raise`, logging a null target and a refusal.
void bring_to_front(Foreground& windows, WindowHandle window);

// The window for log records: "\"Title\" (hwnd 0x1a2b, pid 42)", or "nothing (no foreground window)".
std::string describe_window(Foreground& windows, WindowHandle window);

// The title as a quoted, escaped string: quotes, backslashes and control characters get backslash
// escapes. The text must be valid UTF-8.
std::string quote_title(const std::string& title);

} // namespace platform
