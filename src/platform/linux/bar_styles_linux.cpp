#include "platform/bar_styles.hpp"
#include "platform/linux/x11.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace platform {

// The bar's creation settings already give it the X11 hints: "skip taskbar" _NET_WM_STATE_SKIP_TASKBAR,
// "not focusable" WM_HINTS input false (which the shell lifts while the picker is open).
void add_bar_styles(WindowHandle) {}

namespace {

// The page reports its parts at every change of its layout, a few times a second at most while it
// animates: one connection for all of them. The last shape is kept to set again when a compositing
// manager comes or goes.
std::mutex shape_mutex;
linux::LazyDisplay shape_display;
WindowHandle shaped_window = 0;
std::vector<XRectangle> shaped_region;

// A compositing manager owns the selection _NET_WM_CM_S<screen> (the EWMH's rule); without one the
// server draws a transparent pixel in its colour bits, black.
std::string compositor_selection(Display* display) {
    return "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
}

bool compositing(Display* display) {
    return XGetSelectionOwner(display, linux::atom(display, compositor_selection(display).c_str())) != None;
}

// Under shape_mutex.
void apply_shape(Display* display, WindowHandle window, std::vector<XRectangle>& rectangles) {
    const int count = static_cast<int>(rectangles.size());
    linux::XErrorTrap trap(display); // the window may be gone: its error is dropped
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, rectangles.data(), count, ShapeSet, Unsorted);
    if (compositing(display)) {
        // The compositor draws the transparency, soft edges and shadows included: the whole window shows.
        XShapeCombineMask(display, window, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet,
                                Unsorted);
    }
}

// Sets the last shape again whenever the compositor selection changes hands, on a connection and a
// thread of its own that live as long as the process.
void watch_compositor() {
    std::thread([] {
        linux::DisplayPtr display = linux::open_display();
        int event_base = 0;
        int error_base = 0;
        int major = 0;
        int minor = 0;
        if (!display || !XFixesQueryExtension(display.get(), &event_base, &error_base) ||
            !XFixesQueryVersion(display.get(), &major, &minor) || major < 1) {
            return;
        }
        Display* d = display.get();
        XFixesSelectSelectionInput(d, linux::root_window(d), linux::atom(d, compositor_selection(d).c_str()),
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        for (;;) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != event_base + XFixesSelectionNotify) {
                continue;
            }
            std::lock_guard lock(shape_mutex);
            if (Display* shaper = shape_display.get(); shaper != nullptr && shaped_window != 0) {
                apply_shape(shaper, shaped_window, shaped_region);
            }
        }
    }).detach();
}

short clamp_short(int value) {
    return static_cast<short>(
        std::clamp(value, int{std::numeric_limits<short>::min()}, int{std::numeric_limits<short>::max()}));
}

unsigned short clamp_extent(int value) {
    return static_cast<unsigned short>(std::clamp(value, 0, int{std::numeric_limits<unsigned short>::max()}));
}

} // namespace

void shape_bar(WindowHandle window, const std::vector<PixelRect>& region) {
    if (window == 0) {
        return;
    }
    std::lock_guard lock(shape_mutex);
    Display* display = shape_display.get();
    int event_base = 0;
    int error_base = 0;
    if (display == nullptr || !XShapeQueryExtension(display, &event_base, &error_base)) {
        return;
    }
    std::vector<XRectangle> rectangles;
    rectangles.reserve(region.size());
    for (const PixelRect& rect : region) {
        rectangles.push_back(
            {clamp_short(rect.x), clamp_short(rect.y), clamp_extent(rect.width), clamp_extent(rect.height)});
    }
    apply_shape(display, window, rectangles);
    shaped_window = window;
    shaped_region = std::move(rectangles);
    static std::once_flag watching;
    std::call_once(watching, watch_compositor);
}

} // namespace platform
