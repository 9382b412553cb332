#include "platform/linux/selection_reader.hpp"
#include "platform/linux/x11.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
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

bool is_text_form(std::string_view name) {
    return std::any_of(TEXT_FORMS.begin(), TEXT_FORMS.end(),
                       [&](const TextForm& f) { return f.name == name; });
}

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

// When a read must be over, and how long the owner may take over each of its answers (a form, an
// increment): one that never answers costs that much, not the rest of the read.
struct Deadlines {
    Clock::time_point whole;
    std::chrono::milliseconds step;

    Clock::time_point next_step() const { return std::min(whole, Clock::now() + step); }
};

// One connection with a window of its own to receive the forms on, kept for the life of the process.
// Each request gets a property of its own: an owner may go on feeding a transfer that a read gave up
// (over the limit, or late), and its increments must never reach another request. A property goes back
// into use only once its request has ended cleanly.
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
        return true;
    }

    base::Result<ClipboardContents> read(std::size_t limit, Deadlines deadlines) {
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
        const Got listed = fetch(targets_, out, limit, deadlines, targets);
        std::vector<Atom> offered;
        if (listed == Got::Form && targets.unit == 32 &&
            (targets.type == XA_ATOM || targets.type == targets_)) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(targets.data.data());
            offered.assign(atoms, atoms + targets.data.size() / sizeof(long));
        } else {
            // An owner older than TARGETS, or one that did not list them in time: its text is all that
            // can be asked for.
            offered = {utf8_, XA_STRING};
        }
        const std::vector<Target> wanted = in_reading_order(offered);

        std::vector<std::size_t> order; // the owner's position of each form kept
        for (const Target& target : wanted) {
            if (Clock::now() >= deadlines.whole) {
                out.not_in_time.push_back(target.name);
                continue;
            }
            Property form;
            switch (fetch(target.atom, out, limit, deadlines, form)) {
            case Got::Form:
                if (auto type = atom_name(d, form.type)) {
                    if (out.keep({target.name, std::move(*type), form.unit, std::move(form.data)}, limit)) {
                        order.push_back(target.position);
                    }
                }
                break;
            case Got::Refused:
                break;
            case Got::OverLimit:
                out.over_limit.push_back(target.name);
                break;
            case Got::TimedOut:
                out.not_in_time.push_back(target.name);
                break;
            }
        }
        if (listed == Got::TimedOut) {
            if (out.formats.empty()) {
                return base::fail("the clipboard's owner did not say what it holds in time");
            }
            out.not_in_time.insert(out.not_in_time.begin(), "TARGETS");
        }
        owners_order(out.formats, order);
        out.text = text_of(out.formats);
        return out;
    }

  private:
    struct Target {
        Atom atom;
        std::string name;
        std::size_t position; // in the owner's list
    };

    // The forms worth asking for: the text's first, then the others in the owner's order, so that a slow
    // image or an odd private form never costs the text. Values that name no atom are passed over.
    std::vector<Target> in_reading_order(const std::vector<Atom>& offered) {
        std::vector<Target> text;
        std::vector<Target> rest;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            const Atom target = offered[i];
            const auto seen = [&](const Target& t) { return t.atom == target; };
            if (std::any_of(text.begin(), text.end(), seen) || std::any_of(rest.begin(), rest.end(), seen)) {
                continue;
            }
            std::optional<std::string> name = atom_name(display_.get(), target);
            if (!name || name->empty() ||
                std::find(META_TARGETS.begin(), META_TARGETS.end(), *name) != META_TARGETS.end()) {
                continue;
            }
            (is_text_form(*name) ? text : rest).push_back({target, std::move(*name), i});
        }
        text.insert(text.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        return text;
    }

    static void owners_order(std::vector<ClipboardContents::Format>& formats,
                             std::vector<std::size_t>& order) {
        std::vector<std::size_t> index(formats.size());
        for (std::size_t i = 0; i < index.size(); ++i) {
            index[i] = i;
        }
        std::stable_sort(index.begin(), index.end(),
                         [&](std::size_t a, std::size_t b) { return order[a] < order[b]; });
        std::vector<ClipboardContents::Format> sorted;
        for (const std::size_t i : index) {
            sorted.push_back(std::move(formats[i]));
        }
        formats = std::move(sorted);
    }

    // The text, from the best of its forms whose data is text: typed as its own name, or as UTF8_STRING
    // (or STRING, for STRING's Latin-1). Bytes of another type under a text's name are not its text.
    static std::optional<std::string> text_of(const std::vector<ClipboardContents::Format>& formats) {
        for (const TextForm& form : TEXT_FORMS) {
            auto it = std::find_if(formats.begin(), formats.end(), [&](const auto& f) {
                return f.name == form.name && f.unit == 8 && (f.type == f.name || f.type == "UTF8_STRING");
            });
            if (it != formats.end()) {
                const bool latin1 = form.latin1 && it->type == "STRING";
                return latin1 ? latin1_to_utf8(it->data.str()) : it->data.str();
            }
        }
        return std::nullopt;
    }

    // A property of its own for the next request.
    Atom take_property() {
        if (!clean_.empty()) {
            const Atom property = clean_.back();
            clean_.pop_back();
            return property;
        }
        const std::string name = "_ORVANE_SELECTION_" + std::to_string(made_++);
        return atom(display_.get(), name.c_str());
    }

    // A property whose request ended with nothing left to come.
    void reuse(Atom property) {
        XDeleteProperty(display_.get(), window_, property);
        clean_.push_back(property);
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

    // Asks the owner for one target and reads what it hands over, within what `kept` leaves of the limit.
    // A property that a transfer may still feed (late, or left over the limit) is never used again.
    Got fetch(Atom target,
              const ClipboardContents& kept,
              std::size_t limit,
              const Deadlines& deadlines,
              Property& out) {
        Display* d = display_.get();
        const Atom property = take_property();
        XConvertSelection(d, clipboard_, target, property, window_, CurrentTime);
        XFlush(d);
        XEvent event;
        const bool answered = wait_for(
            event,
            [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                       e.xselection.selection == clipboard_ && e.xselection.target == target &&
                       (e.xselection.property == property || e.xselection.property == None);
            },
            deadlines.next_step());
        if (!answered) {
            return Got::TimedOut;
        }
        if (event.xselection.property == None) {
            reuse(property);
            return Got::Refused;
        }
        const std::optional<Piece> head = piece(property, 0, 0);
        if (!head) {
            reuse(property);
            return Got::Refused;
        }
        if (head->type == incr_) {
            return increments(property, kept, limit, deadlines, out);
        }
        const std::size_t budget = kept.room(limit, head->size());
        const Read whole = head->size() > budget ? Read::OverBudget : read_property(property, budget, out);
        if (whole == Read::OverBudget) {
            // Not kept by the server for nothing; an owner that grew it while it was read may grow it
            // again, so it is not used again.
            XDeleteProperty(d, window_, property);
            return Got::OverLimit;
        }
        reuse(property);
        return whole == Read::Whole ? Got::Form : Got::Refused;
    }

    // An INCR transfer: each deletion of the property asks for the next increment; an empty one ends it.
    // Every increment is of the first one's type and unit, and each comes within a step of the last.
    Got increments(Atom property,
                   const ClipboardContents& kept,
                   std::size_t limit,
                   const Deadlines& deadlines,
                   Property& out) {
        Display* d = display_.get();
        Property announced;
        if (read_property(property, sizeof(long), announced) != Read::Whole ||
            announced.data.size() < sizeof(long)) {
            return Got::Refused;
        }
        // A lower bound of the size, as ICCCM says.
        const auto lower_bound = *reinterpret_cast<const unsigned long*>(announced.data.data());
        const std::size_t budget = kept.room(limit, lower_bound);
        if (lower_bound > budget) {
            return Got::OverLimit; // not started: the owner gives the transfer up on its own
        }
        out = Property{};
        XDeleteProperty(d, window_, property);
        XFlush(d);
        for (bool first = true;;) {
            XEvent event;
            const bool came = wait_for(
                event,
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
                },
                deadlines.next_step());
            if (!came) {
                return Got::TimedOut;
            }
            Property increment;
            const Read got = read_property(property, budget - out.data.size(), increment);
            if (got != Read::Whole) {
                return got == Read::OverBudget ? Got::OverLimit : Got::Refused;
            }
            XDeleteProperty(d, window_, property);
            XFlush(d);
            if (increment.data.empty()) {
                if (first) {
                    out.type = increment.type;
                    out.unit = increment.unit;
                }
                clean_.push_back(property);
                return Got::Form;
            }
            if (first) {
                out.type = increment.type;
                out.unit = increment.unit;
                first = false;
            } else if (increment.type != out.type || increment.unit != out.unit) {
                return Got::Refused; // not this transfer's
            }
            out.data += increment.data;
        }
    }

    // One piece of the property, `length` 32-bit units from `offset`; nothing when it is missing.
    struct Piece {
        Atom type = None;
        int unit = 0;
        unsigned long items = 0;
        unsigned long after = 0; // bytes left after it
        std::unique_ptr<unsigned char, XFreeDeleter> data;

        // The piece's bytes as Xlib hands them over.
        std::size_t bytes() const { return items * xlib_item_bytes(unit); }
        // The whole property's size as Xlib would hand it over, for a piece read from its start.
        std::size_t size() const {
            return bytes() + after / static_cast<unsigned long>(unit / 8) * xlib_item_bytes(unit);
        }
    };
    std::optional<Piece> piece(Atom property, long offset, long length) {
        Piece out;
        unsigned char* raw = nullptr;
        const int status =
            XGetWindowProperty(display_.get(), window_, property, offset, length, False, AnyPropertyType,
                               &out.type, &out.unit, &out.items, &out.after, &raw);
        out.data.reset(raw);
        if (status != Success || out.type == None || (out.unit != 8 && out.unit != 16 && out.unit != 32)) {
            return std::nullopt;
        }
        return out;
    }

    enum class Read { Whole, Missing, OverBudget };

    // Reads the property whole, in pieces, as long as it stays within `budget` bytes: an owner may keep
    // appending to it while it is read.
    Read read_property(Atom property, std::size_t budget, Property& out) {
        out.data.clear();
        for (long offset = 0;;) {
            const std::optional<Piece> next = piece(property, offset, PIECE);
            if (!next) {
                return Read::Missing;
            }
            if (next->bytes() > budget - out.data.size()) {
                return Read::OverBudget;
            }
            out.type = next->type;
            out.unit = next->unit;
            if (next->data) {
                out.data.append(reinterpret_cast<const char*>(next->data.get()), next->bytes());
            }
            if (next->after == 0) {
                return Read::Whole;
            }
            offset += static_cast<long>(next->items * static_cast<unsigned long>(next->unit / 8) / 4);
        }
    }

    DisplayPtr display_;
    XId window_ = 0;
    XId clipboard_ = 0, targets_ = 0, utf8_ = 0, incr_ = 0;
    std::vector<Atom> clean_; // properties free for the next request
    unsigned long made_ = 0;
};

// One connection for the process, kept: every paste reads the clipboard.
std::mutex reader_mutex;
Reader reader;

} // namespace

base::Result<ClipboardContents>
read_clipboard(std::size_t limit, std::chrono::milliseconds within, std::chrono::milliseconds each) {
    std::lock_guard lock(reader_mutex);
    if (!reader.open()) {
        return base::fail("the clipboard is not available: no X display");
    }
    return reader.read(limit, Deadlines{Clock::now() + within, each});
}

} // namespace platform::linux
