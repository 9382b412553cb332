#pragma once

#include "platform/foreground.hpp"

#include <vector>

namespace platform {

// Makes a window one that a click does not activate and that the taskbar and the task switcher leave
// out (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW added to its extended styles on Windows). On Linux the
// window's creation settings already ask for this, so nothing more is done. Failures are ignored.
// Main thread.
void add_bar_styles(WindowHandle window);

// One visible part of the bar's page, in logical pixels from the window's top-left corner: a rectangle
// whose corners are rounded with `radius`.
struct ShapePart {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double radius = 0;
};

// A rectangle in device pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The parts at the window's scale as device-pixel rectangles that cover them: each rounded corner as
// one rectangle per pixel row, the straight middle as one. Empty parts are left out.
std::vector<PixelRect> bar_region(const std::vector<ShapePart>& parts, double scale);

// Lets the window take clicks only on `region`, so that those on the rest reach the window below; and,
// where the desktop cannot draw transparency (X11 without a compositing manager), draws only the
// region. On Windows the layered window already passes clicks through its transparent pixels and is
// composed by the system, so nothing is done there. Failures are ignored. Any thread.
void shape_bar(WindowHandle window, const std::vector<PixelRect>& region);

} // namespace platform
