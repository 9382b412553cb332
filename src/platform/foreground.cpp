/*
 * Requests that a window come forward and renders windows as text for log records. Both paths test
 * for handle 0 before they call the Foreground object, and the description passes the title
 * through the escaping, so a newline in a title cannot split a record.
 */
#include "platform/foreground.hpp"

#include "base/log.hpp"

#include <fmt/format.h>

namespace platform {

namespace {

// The focus and window functions keep the log target they have on Windows, on every system.
const std::string LOG_TARGET = "orvane_desktop_lib::platform::windows";

} // namespace

void bring_to_front(Foreground& windows, WindowHandle window) {
    auto log = base::log::logger(LOG_TARGET);
    if (window == 0) {
        log->warn("focus: no target was recorded, the keystroke goes to whatever is in front");
        return;
    }
    if (!windows.raise(window)) {
        log->warn("focus: Windows refused to bring hwnd {:#x} forward", window);
    }
}

std::string describe_window(Foreground& windows, WindowHandle window) {
    if (window == 0) {
        return "nothing (no foreground window)";
    }
    // A window that cannot be read still gets a description, such as "" (hwnd 0x1a2b, pid 0).
    const WindowInfo info = windows.window_info(window);
    return fmt::format("{} (hwnd {:#x}, pid {})", quote_title(info.title), window, info.pid);
}

std::string quote_title(const std::string& title) {
    std::string out = "\"";
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        // Each named case continues the outer loop, so only the other bytes reach the control
        // character tests below.
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\0':
            out += "\\0";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(title[i + 1]) <= 0x9F) {
            // The C1 controls U+0080 to U+009F.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(title[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

} // namespace platform
