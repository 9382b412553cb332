/*
 * Wraps the Xlib calls that the Linux code shares: opening a display, atoms, window properties,
 * the pid behind a resource, and text conversion. Xlib reports protocol errors late and through
 * one handler for the whole process, so XErrorTrap swaps that handler and holds trap_mutex for as
 * long as it lives. Meanwhile on_error() notes the trapped display's errors and passes the others
 * on. The property readers, atom_name() and client_pid() set a trap themselves, so a thread that
 * already holds one must not call them: the mutex is not recursive.
 */
#include "platform/linux/x11.hpp"

#include <atomic>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
// For the connection's resource-id mask (Xlib has no call for it). It defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform::linux {

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

// One trap at a time, process-wide, because Xlib's error handler is.
// The handler may run on another thread for another display (Qt's), hence the atomics.
std::mutex trap_mutex;
std::atomic<Display*> trapped{nullptr};
std::atomic<bool> trapped_failed{false};
std::atomic<ErrorHandler> chained{nullptr};

int on_error(Display* display, XErrorEvent* event) {
    // Errors of the trapped display are swallowed and only noted. Those of another display go to
    // the handler that was there before, as if no trap were set.
    if (display == trapped.load()) {
        trapped_failed = true;
        return 0;
    }
    const ErrorHandler next = chained.load();
    return next != nullptr ? next(display, event) : 0;
}

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

// Reads the whole property; the data is XFree'd by the caller's holder.
bool read_property(Display* display,
                   XId window,
                   XId property,
                   XId type,
                   int want_format,
                   std::unique_ptr<unsigned char, XFreeDeleter>& data,
                   unsigned long& items) {
    XErrorTrap trap(display);
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    // A length in 32-bit units; titles and lists we read are far below it.
    const int status = XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual_type,
                                          &actual_format, &items, &after, &raw);
    data.reset(raw);
    // A missing property is no protocol error: the call succeeds with type None, and the
    // comparison with `type` turns it away.
    if (trap.failed() || status != Success || actual_type != type || actual_format != want_format) {
        return false;
    }
    return true;
}

} // namespace

void DisplayCloser::operator()(_XDisplay* display) const {
    if (display != nullptr) {
        XCloseDisplay(display);
    }
}

DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr)); }

XErrorTrap::XErrorTrap(_XDisplay* display) : display_(display), previous_(nullptr) {
    trap_mutex.lock();
    // Flushes out errors of earlier requests while the old handler is still in place, so they are
    // not blamed on this trap.
    XSync(display_, False);
    trapped = display_;
    trapped_failed = false;
    const ErrorHandler previous = XSetErrorHandler(on_error);
    chained = previous;
    previous_ = reinterpret_cast<void*>(previous);
}

XErrorTrap::~XErrorTrap() {
    // Errors still on their way must arrive before the old handler returns, since Xlib's default
    // one ends the process.
    XSync(display_, False);
    XSetErrorHandler(reinterpret_cast<ErrorHandler>(previous_));
    trapped = nullptr;
    chained = nullptr;
    trap_mutex.unlock();
}

bool XErrorTrap::failed() {
    // Requests are only queued, so their errors are known after a round trip. Once set, the flag
    // stays set until the next trap.
    XSync(display_, False);
    return trapped_failed;
}

XId atom(_XDisplay* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<std::string> atom_name(_XDisplay* display, XId atom) {
    if (atom == None) {
        return std::nullopt;
    }
    // An atom that names nothing raises BadAtom, which becomes an empty result here.
    XErrorTrap trap(display);
    std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display, atom));
    if (trap.failed() || !name) {
        return std::nullopt;
    }
    return std::string(name.get());
}

XId root_window(_XDisplay* display) { return DefaultRootWindow(display); }

XId selection_window(_XDisplay* display) {
    // Without PropertyChangeMask the window would get no PropertyNotify, which a reader of INCR
    // transfers waits for. InputOnly demands the zero border and depth given below.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    return XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                         CopyFromParent, CWEventMask, &attributes);
}

// The bits that tell clients apart: ids that agree under this mask belong to the same client. With
// a resource_mask of 0x1fffff, 0x3a00007 and 0x3a00001 both give 0x3a00000.
std::uint64_t client_mask(_XDisplay* display) { return ~static_cast<std::uint64_t>(display->resource_mask); }

std::optional<long> client_pid(_XDisplay* display, XId resource) {
    int event_base = 0;
    int error_base = 0;
    if (XResQueryExtension(display, &event_base, &error_base) == 0) {
        return std::nullopt;
    }
    XResClientIdSpec wanted{resource, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::optional<long> pid;
    XErrorTrap trap(display); // the resource may be gone
    if (XResQueryClientIds(display, 1, &wanted, &count, &values) == Success) {
        for (long i = 0; i < count && !pid; ++i) {
            if (const pid_t found = XResGetClientPid(&values[i]); found > 0) {
                pid = found;
            }
        }
        XResClientIdsDestroy(count, values);
    }
    // failed() is asked last, so an error from the query above discards the pid too.
    return trap.failed() ? std::nullopt : pid;
}

std::optional<std::vector<unsigned long>> read_longs(_XDisplay* display, XId window, XId property, XId type) {
    std::unique_ptr<unsigned char, XFreeDeleter> data;
    unsigned long items = 0;
    if (!read_property(display, window, property, type, 32, data, items) || data == nullptr) {
        return std::nullopt;
    }
    // Xlib hands format-32 items back as longs, whatever the size of long.
    const auto* values = reinterpret_cast<const unsigned long*>(data.get());
    return std::vector<unsigned long>(values, values + items);
}

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Two bytes hold every value from 0x80 to 0xFF: 0xE9 gives 0xC3 (top two bits) and
            // 0xA9 (low six).
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// Size in memory, not on the wire: where long has 8 bytes, three 32-bit items take 24 bytes here,
// though the property holds 12.
std::size_t xlib_item_bytes(int unit) { return unit == 32 ? sizeof(long) : unit == 16 ? sizeof(short) : 1; }

std::optional<std::string> read_bytes(_XDisplay* display, XId window, XId property, XId type) {
    std::unique_ptr<unsigned char, XFreeDeleter> data;
    unsigned long items = 0;
    if (!read_property(display, window, property, type, 8, data, items) || data == nullptr) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(data.get()), items);
}

} // namespace platform::linux
