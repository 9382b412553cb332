#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace platform::linux {

// X11 ids without the X headers: Window and Atom are both XIDs.
using XId = unsigned long;

struct DisplayCloser {
    void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// A connection of our own to $DISPLAY, or nothing when there is no X display. Use one connection from
// one thread at a time.
DisplayPtr open_display();

// A connection opened on first use, and again at a later use if there was no display before. Callers
// serialise their use of it.
class LazyDisplay {
  public:
    _XDisplay* get() {
        if (!display_) {
            display_ = open_display();
        }
        return display_.get();
    }

  private:
    DisplayPtr display_;
};

// Collects the X errors of one display while it lives, instead of Xlib's default handler ending the
// process. It syncs with the server on entry, so older requests are not counted, and again before it
// reads its flag. Traps are process-wide (Xlib has one handler), so they are taken one at a time and
// do not nest (read_longs and read_bytes set their own): keep them short.
class XErrorTrap {
  public:
    explicit XErrorTrap(_XDisplay* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // True when a request made since the trap was set failed.
    bool failed();

  private:
    _XDisplay* display_;
    void* previous_;
};

XId atom(_XDisplay* display, const char* name);
// The atom's name; nothing for a value that names no atom (another client's bogus one): its error is
// trapped. Takes a trap, so not while one is held.
std::optional<std::string> atom_name(_XDisplay* display, XId atom);
XId root_window(_XDisplay* display);

// A window never shown that hears changes of its own properties: what a selection's owner or requestor
// needs to hand data over (ICCCM).
XId selection_window(_XDisplay* display);

// The bits of a resource id that name the client that made it: the server gives every client the same
// mask for the rest, so two windows with the same bits come from one connection.
std::uint64_t client_mask(_XDisplay* display);

// The process of the client that made the resource (a window), as the server knows it from a local
// connection; nothing for a remote client, a gone resource or a server without the X-Resource extension.
std::optional<long> client_pid(_XDisplay* display, XId resource);

// A window property of format 32 (CARDINAL, WINDOW, ATOM lists), or nothing when it is missing, of
// another type, or the window is gone.
std::optional<std::vector<unsigned long>> read_longs(_XDisplay* display, XId window, XId property, XId type);

// The bytes one item of a property takes in Xlib's hands: items of format 16 and 32 come as shorts and
// longs, whatever their size on the wire.
std::size_t xlib_item_bytes(int unit);

// X's STRING (Latin-1) as UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

// A window property of format 8 as raw bytes, or nothing as above.
std::optional<std::string> read_bytes(_XDisplay* display, XId window, XId property, XId type);

} // namespace platform::linux
