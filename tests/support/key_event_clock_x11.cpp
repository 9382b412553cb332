#include "platform/linux/x11.hpp"
#include "support/key_event_clock.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace test {

std::uint32_t key_event_clock() {
    // A connection of its own, whose queue holds nothing but the stamps asked for here.
    static const platform::linux::DisplayPtr display = platform::linux::open_display();
    Display* d = display.get();
    if (d == nullptr) {
        return 0;
    }
    static const Window window = [d] {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        return XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    }();
    static const Atom atom = XInternAtom(d, "ORVANE_KEY_EVENT_CLOCK", False);
    // The server stamps a property change with its time now (ICCCM 2.1, "Acquiring Selection Ownership"),
    // from the clock it stamps input events with.
    XChangeProperty(d, window, atom, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(
        d, &event,
        [](Display*, XEvent* e, XPointer) -> Bool { return e->type == PropertyNotify ? True : False; },
        nullptr);
    return static_cast<std::uint32_t>(event.xproperty.time);
}

} // namespace test
