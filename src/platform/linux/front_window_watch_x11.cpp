/*
 * Reports when the X root window's _NET_ACTIVE_WINDOW changes and which process owns the window it
 * names. The caller waits on the descriptor, then drains the event queue; the process id is read
 * from the server on request, not taken from the events.
 */
#include "platform/linux/front_window_watch.hpp"
#include "platform/linux/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform::linux {

namespace {

class X11FrontWindowWatch final : public FrontWindowWatch {
  public:
    explicit X11FrontWindowWatch(DisplayPtr display) : display_(std::move(display)) {
        Display* d = display_.get();
        root_ = root_window(d);
        net_active_ = atom(d, "_NET_ACTIVE_WINDOW");
        net_pid_ = atom(d, "_NET_WM_PID");
        XSelectInput(d, root_, PropertyChangeMask);
        // XSelectInput only queues its request; without the flush a caller that goes straight to
        // polling could wait for events the server was never asked for.
        XFlush(d);
    }

    int fd() const override { return ConnectionNumber(display_.get()); }

    bool take_changes() override {
        Display* d = display_.get();
        bool changed = false;
        // Drained to the end, because events Xlib has already queued no longer make the descriptor
        // readable. Several changes in one batch give a single true.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            changed |= event.type == PropertyNotify && event.xproperty.atom == net_active_;
        }
        return changed;
    }

    std::uint32_t front_pid() override {
        Display* d = display_.get();
        auto active = read_longs(d, root_, net_active_, XA_WINDOW);
        if (!active || active->empty() || active->front() == 0) {
            return 0;
        }
        auto pid = read_longs(d, active->front(), net_pid_, XA_CARDINAL);
        return pid && !pid->empty() ? static_cast<std::uint32_t>(pid->front()) : 0;
    }

  private:
    DisplayPtr display_;
    XId root_ = 0;
    XId net_active_ = 0;
    XId net_pid_ = 0;
};

} // namespace

std::unique_ptr<FrontWindowWatch> FrontWindowWatch::open() {
    DisplayPtr display = open_display();
    if (!display) {
        return nullptr;
    }
    return std::make_unique<X11FrontWindowWatch>(std::move(display));
}

} // namespace platform::linux
