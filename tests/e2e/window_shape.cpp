// Prints the shape of one X window as the server keeps it, for the end-to-end runs:
//
//   orvane-window-shape <window id>
//
// One line of JSON: {"compositing": bool, "size": [w, h], "bounding": [[x, y, w, h], ...],
// "input": [...]}, the rectangles relative to the window. The window id is decimal or 0x-hexadecimal.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

void print_rectangles(Display* display, Window window, int kind) {
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display, window, kind, &count, &ordering);
    std::printf("[");
    for (int i = 0; i < count; ++i) {
        std::printf("%s[%d,%d,%u,%u]", i == 0 ? "" : ",", rectangles[i].x, rectangles[i].y,
                    rectangles[i].width, rectangles[i].height);
    }
    std::printf("]");
    if (rectangles != nullptr) {
        XFree(rectangles);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane-window-shape <window id>\n");
        return 2;
    }
    char* end = nullptr;
    const Window window = std::strtoul(argv[1], &end, 0);
    Display* display = XOpenDisplay(nullptr);
    int event_base = 0;
    int error_base = 0;
    if (end == argv[1] || *end != '\0' || display == nullptr ||
        !XShapeQueryExtension(display, &event_base, &error_base)) {
        std::fprintf(stderr, "orvane-window-shape: no window %s, no display or no shape extension\n",
                     argv[1]);
        return 2;
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        std::fprintf(stderr, "orvane-window-shape: no window %s\n", argv[1]);
        return 1;
    }
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const bool compositing =
        XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
    std::printf("{\"compositing\":%s,\"size\":[%d,%d],\"bounding\":", compositing ? "true" : "false",
                attributes.width, attributes.height);
    print_rectangles(display, window, ShapeBounding);
    std::printf(",\"input\":");
    print_rectangles(display, window, ShapeInput);
    std::printf("}\n");
    XCloseDisplay(display);
    return 0;
}
