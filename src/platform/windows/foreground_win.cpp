/*
 * Reads which window is in front, asks Windows to bring one forward, and describes a window by
 * title, process id and class. A `WindowHandle` is the `HWND` itself under a cast, so it owns
 * nothing and may outlive its window.
 */
#include "platform/foreground.hpp"
#include "platform/windows/utf16.hpp"

#include <windows.h>

namespace platform::windows {

namespace {

constexpr int TITLE_UNITS = 256; // at most 255 UTF-16 units and the terminator

HWND to_hwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

class WinForeground final : public Foreground {
  public:
    // Windows can report no foreground window, for instance while activation changes; the null
    // handle is then passed on.
    WindowHandle foreground_window() override {
        return reinterpret_cast<WindowHandle>(GetForegroundWindow());
    }

    // SetForegroundWindow alone: Windows may refuse it, and no other means of taking the focus is used.
    bool raise(WindowHandle window) override { return SetForegroundWindow(to_hwnd(window)) != FALSE; }

    // Each field is filled on its own: a call that fails leaves its text as `WindowInfo` set it,
    // or the pid at 0.
    WindowInfo window_info(WindowHandle window) override {
        WindowInfo info;
        wchar_t title[TITLE_UNITS] = {};
        const int length = GetWindowTextW(to_hwnd(window), title, TITLE_UNITS);
        if (length > 0) {
            info.title = to_utf8(std::wstring_view(title, static_cast<std::size_t>(length)));
        }
        DWORD pid = 0;
        GetWindowThreadProcessId(to_hwnd(window), &pid);
        info.pid = pid;
        wchar_t class_name[TITLE_UNITS] = {};
        const int class_length = GetClassNameW(to_hwnd(window), class_name, TITLE_UNITS);
        if (class_length > 0) {
            info.class_name = to_utf8(std::wstring_view(class_name, static_cast<std::size_t>(class_length)));
        }
        return info;
    }
};

} // namespace

} // namespace platform::windows

namespace platform {

std::shared_ptr<Foreground> make_foreground() { return std::make_shared<windows::WinForeground>(); }

} // namespace platform
