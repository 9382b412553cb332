#include "platform/linux/selection_reader.hpp"
#include "platform/linux/x11.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string_view>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform::linux {

namespace {

using Clock = std::chrono::steady_clock;

// 32-bit units read from a property at a time (4 MiB).
constexpr long PIECE = 1L << 20;

// Targets that ask the owner for something other than a form of its contents.
constexpr std::array<std::string_view, 7> META_TARGETS = {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

// The forms that hold the text, best first.
struct TextForm {
    std::string_view name;
    bool latin1;
};
constexpr std::array<TextForm, 4> TEXT_FORMS = {
    {{"UTF8_STRING", false}, {"text/plain;charset=utf-8", false}, {"STRING", true}, {"text/plain", false}}};

struct XFreeDeleter {
    void operator()(unsigned char* data) const {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

// A property's whole value.
struct Property {
    Atom type = None;
    int unit = 8;
    std::string data;
};

enum class Got { Form, Refused, OverLimit, TimedOut };

// One connection with a window of its own to receive the forms on, kept for the life of the process.
class Reader {
  public:
    bool open() {
        if (display_) {
            return true;
        }
        display_ = open_display();
        if (!display_) {
            return false;
        }
        Display* d = display_.get();
        window_ = selection_window(d);
        clipboard_ = atom(d, "CLIPBOARD");
        targets_ = atom(d, "TARGETS");
        utf8_ = atom(d, "UTF8_STRING");
        incr_ = atom(d, "INCR");
        property_ = atom(d, "_ORVANE_SELECTION_READ");
        return true;
    }

    base::Result<ClipboardContents> read(std::size_t limit, Clock::time_point deadline) {
        Display* d = display_.get();
        XSync(d, False);
        XEvent stale;
        while (XPending(d) > 0) {
            XNextEvent(d, &stale); // answers to a read that gave up
        }
        ClipboardContents out;
        if (XGetSelectionOwner(d, clipboard_) == None) {
            return out;
        }
        Property targets;
        const Got listed = fetch(targets_, limit, deadline, targets);
        if (listed == Got::TimedOut) {
            return base::fail("the clipboard's owner did not say what it holds in time");
        }
        std::vector<Atom> offered;
        if (listed == Got::Form && targets.unit == 32 &&
            (targets.type == XA_ATOM || targets.type == targets_)) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(targets.data.data());
            offered.assign(atoms, atoms + targets.data.size() / sizeof(long));
        } else {
            // An owner older than TARGETS: its text is all that can be asked for.
            offered = {utf8_, XA_STRING};
        }
        std::vector<Atom> seen;
        std::size_t total = 0;
        for (const Atom target : offered) {
            if (target == None || std::find(seen.begin(), seen.end(), target) != seen.end()) {
                continue;
            }
            seen.push_back(target);
            const std::string name = atom_name(target);
            if (name.empty() ||
                std::find(META_TARGETS.begin(), META_TARGETS.end(), name) != META_TARGETS.end()) {
                continue;
            }
            Property form;
            switch (fetch(target, limit - total, deadline, form)) {
            case Got::Form:
                total += form.data.size();
                out.formats.push_back({name, atom_name(form.type), form.unit, std::move(form.data)});
                break;
            case Got::Refused:
                break;
            case Got::OverLimit:
                out.formats.clear();
                out.over_limit = true;
                return out;
            case Got::TimedOut:
                return base::fail("the clipboard's owner did not hand over what it holds in time");
            }
        }
        out.text = text_of(out.formats);
        return out;
    }

  private:
    std::string atom_name(Atom atom) {
        std::unique_ptr<char, decltype(&XFree)> name(XGetAtomName(display_.get(), atom), &XFree);
        return name ? std::string(name.get()) : std::string();
    }

    static std::optional<std::string> text_of(const std::vector<ClipboardContents::Format>& formats) {
        for (const TextForm& form : TEXT_FORMS) {
            auto it = std::find_if(formats.begin(), formats.end(),
                                   [&](const auto& f) { return f.name == form.name && f.unit == 8; });
            if (it != formats.end()) {
                return form.latin1 ? latin1_to_utf8(it->data) : it->data;
            }
        }
        return std::nullopt;
    }

    // Waits for the next event that `wanted` accepts; other events are dropped (this connection asks
    // for nothing else).
    template <class Wanted> bool wait_for(XEvent& event, Wanted wanted, Clock::time_point deadline) {
        Display* d = display_.get();
        for (;;) {
            while (XPending(d) > 0) {
                XNextEvent(d, &event);
                if (wanted(event)) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
        }
    }

    // Asks the owner for one target and reads what it hands over.
    Got fetch(Atom target, std::size_t budget, Clock::time_point deadline, Property& out) {
        Display* d = display_.get();
        XDeleteProperty(d, window_, property_);
        XConvertSelection(d, clipboard_, target, property_, window_, CurrentTime);
        XFlush(d);
        XEvent event;
        const bool answered = wait_for(
            event,
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == clipboard_ && e.xselection.target == target;
            },
            deadline);
        if (!answered) {
            return Got::TimedOut;
        }
        if (event.xselection.property == None) {
            return Got::Refused;
        }
        const std::optional<std::size_t> size = property_size(out.type);
        if (!size) {
            return Got::Refused;
        }
        if (out.type == incr_) {
            return increments(budget, deadline, out);
        }
        if (*size > budget) {
            XDeleteProperty(d, window_, property_);
            return Got::OverLimit;
        }
        const bool whole = read_property(out);
        XDeleteProperty(d, window_, property_);
        return whole ? Got::Form : Got::Refused;
    }

    // An INCR transfer: each deletion of the property asks for the next increment; an empty one ends it.
    Got increments(std::size_t budget, Clock::time_point deadline, Property& out) {
        Display* d = display_.get();
        Property announced;
        if (!read_property(announced) || announced.data.size() < sizeof(long)) {
            return Got::Refused;
        }
        // A lower bound of the size, as ICCCM says.
        if (*reinterpret_cast<const unsigned long*>(announced.data.data()) > budget) {
            return Got::OverLimit; // not started: the owner gives the transfer up on its own
        }
        out = Property{};
        XDeleteProperty(d, window_, property_);
        XFlush(d);
        for (bool first = true;; first = false) {
            XEvent event;
            const bool came = wait_for(
                event,
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
                },
                deadline);
            if (!came) {
                return Got::TimedOut;
            }
            Property piece;
            if (!read_property(piece)) {
                return Got::Refused;
            }
            XDeleteProperty(d, window_, property_);
            XFlush(d);
            if (piece.data.empty()) {
                return Got::Form;
            }
            if (first) {
                out.type = piece.type;
                out.unit = piece.unit;
            } else if (piece.unit != out.unit) {
                return Got::Refused;
            }
            out.data += piece.data;
            if (out.data.size() > budget) {
                return Got::OverLimit;
            }
        }
    }

    // One piece of the property, `length` 32-bit units from `offset`.
    struct Piece {
        bool ok = false;
        Atom type = None;
        int unit = 0;
        unsigned long items = 0;
        unsigned long after = 0; // bytes left after it
        std::unique_ptr<unsigned char, XFreeDeleter> data;
    };
    Piece piece(long offset, long length) {
        Piece out;
        unsigned char* raw = nullptr;
        const int status =
            XGetWindowProperty(display_.get(), window_, property_, offset, length, False, AnyPropertyType,
                               &out.type, &out.unit, &out.items, &out.after, &raw);
        out.data.reset(raw);
        out.ok = status == Success && out.type != None && (out.unit == 8 || out.unit == 16 || out.unit == 32);
        return out;
    }

    // The property's type and its size in bytes as Xlib hands it over; nothing when it is missing.
    std::optional<std::size_t> property_size(Atom& type) {
        const Piece head = piece(0, 0);
        if (!head.ok) {
            return std::nullopt;
        }
        type = head.type;
        return head.after / static_cast<unsigned long>(head.unit / 8) * xlib_item_bytes(head.unit);
    }

    // Reads the property whole, in pieces.
    bool read_property(Property& out) {
        out.data.clear();
        for (long offset = 0;;) {
            const Piece next = piece(offset, PIECE);
            if (!next.ok) {
                return false;
            }
            out.type = next.type;
            out.unit = next.unit;
            if (next.data) {
                out.data.append(reinterpret_cast<const char*>(next.data.get()),
                                next.items * xlib_item_bytes(next.unit));
            }
            if (next.after == 0) {
                return true;
            }
            offset += static_cast<long>(next.items * static_cast<unsigned long>(next.unit / 8) / 4);
        }
    }

    DisplayPtr display_;
    XId window_ = 0;
    XId clipboard_ = 0, targets_ = 0, utf8_ = 0, incr_ = 0, property_ = 0;
};

// One connection for the process, kept: every paste reads the clipboard.
std::mutex reader_mutex;
Reader reader;

} // namespace

base::Result<ClipboardContents> read_clipboard(std::size_t limit, std::chrono::milliseconds within) {
    std::lock_guard lock(reader_mutex);
    if (!reader.open()) {
        return base::fail("the clipboard is not available: no X display");
    }
    return reader.read(limit, Clock::now() + within);
}

} // namespace platform::linux
