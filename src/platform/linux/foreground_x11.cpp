#include "platform/foreground.hpp"
#include "platform/linux/x11.hpp"

#include <algorithm>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>

namespace platform::linux {

namespace {

constexpr long SOURCE_PAGER = 2; // _NET_ACTIVE_WINDOW's "source indication" of a pager or taskbar
constexpr long MAX_TITLE_CHARS = 255;

// Titles are meant to be UTF-8; a bad one gets replacement characters and is cut to 255 characters,
// as a Windows title buffer of 256 units would hold.
std::string clean_title(const std::string& raw) {
    gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(raw.size()));
    std::string title(valid);
    if (g_utf8_strlen(valid, -1) > MAX_TITLE_CHARS) {
        title.assign(valid,
                     static_cast<std::size_t>(g_utf8_offset_to_pointer(valid, MAX_TITLE_CHARS) - valid));
    }
    g_free(valid);
    return title;
}

// The foreground window and the focus hop through the window manager's EWMH hints (freedesktop.org's
// Extended Window Manager Hints).
class X11Foreground final : public Foreground {
  public:
    WindowHandle foreground_window() override {
        std::lock_guard lock(mutex_);
        Display* display = display_.get();
        if (display == nullptr) {
            return 0;
        }
        auto active =
            read_longs(display, root_window(display), atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (!active || active->empty()) {
            return 0;
        }
        return static_cast<WindowHandle>(active->front());
    }

    bool raise(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        Display* display = display_.get();
        if (display == nullptr) {
            return false;
        }
        const XId root = root_window(display);
        const XId net_active = atom(display, "_NET_ACTIVE_WINDOW");
        // Without a window manager that offers the request, nobody would act on it.
        auto supported = read_longs(display, root, atom(display, "_NET_SUPPORTED"), XA_ATOM);
        if (!supported || std::find(supported->begin(), supported->end(), net_active) == supported->end()) {
            return false;
        }
        XErrorTrap trap(display);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0) {
            return false;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = net_active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = SOURCE_PAGER;
        event.xclient.data.l[1] = CurrentTime;
        event.xclient.data.l[2] = 0;
        const Status sent =
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        return sent != 0 && !trap.failed();
    }

    WindowInfo window_info(WindowHandle window) override {
        std::lock_guard lock(mutex_);
        WindowInfo info;
        Display* display = display_.get();
        if (display == nullptr || window == 0) {
            return info;
        }
        if (auto name =
                read_bytes(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"))) {
            info.title = clean_title(*name);
        } else if (auto legacy = read_bytes(display, window, XA_WM_NAME, XA_STRING)) {
            info.title = clean_title(latin1_to_utf8(*legacy));
        }
        if (auto pid = read_longs(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL);
            pid && !pid->empty()) {
            info.pid = static_cast<std::uint32_t>(pid->front());
        }
        // Two strings, each ended by a NUL: the instance name, then the class name.
        if (auto names = read_bytes(display, window, XA_WM_CLASS, XA_STRING)) {
            const auto end = names->find('\0');
            info.instance_name = clean_title(latin1_to_utf8(names->substr(0, end)));
            if (end != std::string::npos) {
                const std::string rest = names->substr(end + 1);
                info.class_name = clean_title(latin1_to_utf8(rest.substr(0, rest.find('\0'))));
            }
        }
        return info;
    }

  private:
    std::mutex mutex_;
    LazyDisplay display_;
};

} // namespace

} // namespace platform::linux

namespace platform {

std::shared_ptr<Foreground> make_foreground() { return std::make_shared<linux::X11Foreground>(); }

} // namespace platform
