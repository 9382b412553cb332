#include "platform/linux/x11.hpp"
#include "platform/window_chrome.hpp"

#include <string_view>

#include <X11/Xlib.h>

namespace platform {

// The theme hint that window managers and their decorations read (GNOME's, KDE's) for a dark or light
// title bar. X11 has no border-colour hint, so the colour is not used.
void paint_window_chrome(WindowHandle window, bool light, std::uint32_t /*border*/) {
    linux::DisplayPtr display = linux::open_display();
    if (!display || window == 0) {
        return;
    }
    const std::string_view variant = light ? "light" : "dark";
    linux::XErrorTrap trap(display.get());
    XChangeProperty(display.get(), window, linux::atom(display.get(), "_GTK_THEME_VARIANT"),
                    linux::atom(display.get(), "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(variant.data()), static_cast<int>(variant.size()));
    XFlush(display.get());
}

} // namespace platform
