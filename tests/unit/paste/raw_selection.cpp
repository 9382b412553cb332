/*
 * Plays the far ends of an X11 clipboard exchange for tests, each on its own display connection.
 * An owner or manager starts a thread from its constructor, claims its selection there, reports
 * ready, then alternates between draining Xlib's queue and a short poll until it is told to stop.
 * Data travels through a property on the requestor's window: small answers in one piece, larger
 * ones step by step, where each deletion by the reader calls forth the next piece from the owner.
 * The manager joins both halves, reading the current clipboard as a requestor and then starting an
 * owner that serves the copy. Threads share only atomic flags and counters, so destruction has to
 * join the thread before the members go.
 */
#include "unit/paste/raw_selection.hpp"

#include <algorithm>
#include <cstring>
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace raw {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Upper bound of one piece: 600 KiB of data goes out as 256, 256 and 88 KiB, then an empty piece
// that ends the transfer.
constexpr std::size_t INCREMENT = 256 * 1024;

// Closing the connection also makes the server destroy its windows and drop the selections they
// own, so no separate cleanup is needed.
struct DisplayCloser {
    void operator()(Display* d) const {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Waits for an event that `wanted` accepts, serving nothing else; false at the deadline.
template <class Wanted>
bool next_event(Display* d, XEvent& event, Wanted wanted, Clock::time_point deadline) {
    // Events that `wanted` rejects are taken off the queue and lost, so a caller must wait for
    // things in the order they arrive. The deadline is checked between batches, not between single
    // events.
    while (Clock::now() < deadline) {
        while (XPending(d) > 0) {
            XNextEvent(d, &event);
            if (wanted(event)) {
                return true;
            }
        }
        // Polls only once Xlib's queue is empty, because events already read into it no longer
        // make the socket readable. The 20 ms cap brings the deadline check round again.
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 20);
    }
    return false;
}

// The answer to a request, naming `property`.
XSelectionEvent reply_to(const XSelectionRequestEvent& request, Atom property) {
    // The requestor matches the answer by these echoed fields. A `property` of None tells it that
    // the conversion was refused.
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = property;
    return reply;
}

} // namespace

void RawSide::start() {
    thread_ = std::thread([this] {
        DisplayPtr display(XOpenDisplay(nullptr));
        if (!display) {
            // Without a display there is nothing to wait for, so this releases start() at once and
            // owns() stays false.
            ready_ = true;
            return;
        }
        Display* d = display.get();
        run(d, XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0));
        ready_ = true;
    });
    // Running out of time is not reported and the thread carries on, so callers should look at
    // owns() before relying on the selection.
    const auto deadline = Clock::now() + 5s;
    while (!ready_ && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
}

// The serving loop sees the flag after at most one poll, about 20 ms, unless it is busy; a manager
// in the middle of a save finishes that first.
void RawSide::stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

RawOwner::RawOwner(std::vector<RawForm> forms, std::vector<unsigned long> bogus_targets)
    : forms_(std::move(forms)), bogus_(std::move(bogus_targets)) {
    // Must come after the members are set, since the new thread calls run() and reads `forms_`
    // straight away.
    start();
}

// Joins here, while `forms_` and `bogus_` still exist for the thread.
RawOwner::~RawOwner() { stop(); }

void RawOwner::run(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    // Runs parallel to `forms_`: the same index gives the form and its atom.
    std::vector<Atom> form_atoms;
    for (const RawForm& form : forms_) {
        form_atoms.push_back(XInternAtom(d, form.target.c_str(), False));
    }
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    // Setting an owner returns no result, so the server is asked who holds the selection. The flag
    // is stored before ready() so that the constructor's caller sees the final value.
    owns_ = XGetSelectionOwner(d, clipboard) == window;
    ready();

    // A started stepwise transfer, found again by window and property. `offset` counts the bytes
    // already sent and `form` indexes `forms_`.
    struct Transfer {
        Window requestor;
        Atom property;
        std::size_t form;
        std::size_t offset;
    };
    std::vector<Transfer> transfers;
    const auto send = [&](Window requestor, Atom property, Atom type, const char* bytes, std::size_t size) {
        // With format 8 the item count is the byte count.
        XChangeProperty(d, requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(size));
    };
    while (!stopping()) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                // Picks the oldest match, so if a requestor asks twice with the same window and
                // property, its deletions feed the earlier transfer first.
                auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& t) {
                    return t.requestor == event.xproperty.window && t.property == event.xproperty.atom;
                });
                if (it == transfers.end()) {
                    continue;
                }
                const RawForm& form = forms_[it->form];
                const Atom type = form_atoms[it->form];
                if (form.way == RawForm::Way::Endless) {
                    // The offset keeps growing and wraps round the data: with 600 KiB the pieces
                    // start at 0, 256 and 512 KiB, then at 0 again. The max keeps empty data from
                    // causing a division by zero.
                    const std::size_t at = it->offset % std::max<std::size_t>(form.data.size(), 1);
                    const std::size_t size = std::min(INCREMENT, form.data.size() - at);
                    send(it->requestor, it->property, type, form.data.data() + at, size);
                    it->offset += size;
                    continue;
                }
                // Reaches zero once everything is out, and that empty piece is still sent, because
                // it is how the reader learns of the end. Only then is the transfer forgotten.
                const std::size_t size = std::min(INCREMENT, form.data.size() - it->offset);
                send(it->requestor, it->property, type, form.data.data() + it->offset, size);
                it->offset += size;
                if (size == 0) {
                    transfers.erase(it);
                }
                continue;
            }
            // Losing the selection is ignored too, so `owns_` keeps its first value and running
            // transfers go on.
            if (event.type != SelectionRequest) {
                continue;
            }
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XSelectionEvent reply = reply_to(request, request.property);
            const auto form = std::find(form_atoms.begin(), form_atoms.end(), request.target);
            if (request.target == targets) {
                // Xlib takes format 32 data as an array of longs, whatever the size of a long.
                std::vector<unsigned long> listed{targets};
                listed.insert(listed.end(), form_atoms.begin(), form_atoms.end());
                listed.insert(listed.end(), bogus_.begin(), bogus_.end());
                XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(listed.data()),
                                static_cast<int>(listed.size()));
            } else if (form == form_atoms.end()) {
                // Refuses a target that no form offers.
                reply.property = None;
            } else {
                const auto index = static_cast<std::size_t>(form - form_atoms.begin());
                const RawForm& served = forms_[index];
                if (served.way == RawForm::Way::Never) {
                    // Skips the SelectionNotify below, so the requestor is left to its own
                    // timeout.
                    continue;
                }
                if (served.way == RawForm::Way::Whole) {
                    send(request.requestor, request.property, *form, served.data.data(), served.data.size());
                } else {
                    // Deletions on another client's window are reported only if asked for, and
                    // this has to be in place before the requestor can delete the announcement.
                    XSelectInput(d, request.requestor, PropertyChangeMask);
                    const long announced =
                        served.way == RawForm::Way::Endless ? 1 : static_cast<long>(served.data.size());
                    XChangeProperty(d, request.requestor, request.property, incr, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(&announced), 1);
                    // Nothing is sent yet; the first piece goes out when the requestor deletes the
                    // announcement.
                    transfers.push_back({request.requestor, request.property, index, 0});
                }
            }
            // Comes after the property is written, since the requestor reads it as soon as this
            // arrives.
            XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        }
        XFlush(d);
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 20);
    }
}

RawManager::RawManager() { start(); }

RawManager::~RawManager() { stop(); }

void RawManager::run(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    const Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    const Atom save_targets = XInternAtom(d, "SAVE_TARGETS", False);
    XSetSelectionOwner(d, manager, window, CurrentTime);
    owns_ = XGetSelectionOwner(d, manager) == window;
    ready();
    while (!stopping()) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type != SelectionRequest) {
                continue;
            }
            const XSelectionRequestEvent& request = event.xselectionrequest;
            // Starts out as a refusal and turns into a success only once a keeper holds CLIPBOARD.
            XSelectionEvent reply = reply_to(request, None);
            if (request.target == save_targets && request.property != None) {
                ++asked_;
                Atom type = None;
                int format = 0;
                unsigned long items = 0;
                unsigned long after = 0;
                unsigned char* data = nullptr;
                std::vector<RawForm> saved;
                // Reads up to 4096 atoms and leaves the property in place, as the requestor owns
                // it.
                if (XGetWindowProperty(d, request.requestor, request.property, 0, 4096, False, XA_ATOM, &type,
                                       &format, &items, &after, &data) == Success &&
                    type == XA_ATOM && format == 32) {
                    const auto* atoms = reinterpret_cast<const unsigned long*>(data);
                    for (unsigned long i = 0; i < items; ++i) {
                        char* name = XGetAtomName(d, atoms[i]);
                        if (name == nullptr) {
                            continue;
                        }
                        const std::string target = name;
                        XFree(name);
                        // Reads while the old owner still holds CLIPBOARD, so it has to come
                        // before the keeper is made. It blocks this thread, up to the default ten
                        // seconds for a target that gets no answer, and such a target is left out.
                        if (auto bytes = read_selection(target)) {
                            saved.push_back({target, std::move(*bytes)});
                        }
                    }
                }
                XFree(data);
                if (!saved.empty()) {
                    // The new keeper takes CLIPBOARD in its constructor before the assignment
                    // destroys the previous one, so the selection passes straight from one to the
                    // other.
                    keeper_ = std::make_unique<RawOwner>(std::move(saved));
                    reply.property = keeper_->owns() ? request.property : None;
                }
            }
            XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
            XFlush(d);
        }
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, 20);
    }
    keeper_.reset();
}

std::optional<std::string> read_selection(const std::string& target,
                                          std::optional<int> give_up_after,
                                          bool ask_again,
                                          std::chrono::milliseconds limit) {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return std::nullopt;
    }
    Display* d = display.get();
    XSetWindowAttributes attributes{};
    // Selected at creation so that no change to the property can be missed.
    attributes.event_mask = PropertyChangeMask;
    const Window window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                        CopyFromParent, CWEventMask, &attributes);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom wanted = XInternAtom(d, target.c_str(), False);
    const Atom property = XInternAtom(d, "RAW_READ", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    // One deadline covers both rounds and all increments, rather than starting afresh for each.
    const auto deadline = Clock::now() + limit;
    // Fetches the property and deletes it in one request; during a stepwise transfer, that
    // deletion asks the owner for the next piece. False means that the property was not there,
    // while an empty one gives true and an empty `out`.
    const auto take = [&](std::string& out) -> bool {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, window, property, 0, 1L << 24, True, AnyPropertyType, &type, &format,
                               &items, &after, &data) != Success) {
            return false;
        }
        if (type == incr) {
            out = "INCR";
        } else if (data != nullptr) {
            out.assign(reinterpret_cast<const char*>(data), items * static_cast<unsigned long>(format / 8));
        }
        XFree(data);
        return type != None;
    };
    const int rounds = ask_again ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        // Only the first round gives up early; a second one reads to the end.
        const std::optional<int> stop_after = round == 0 ? give_up_after : std::nullopt;
        XConvertSelection(d, clipboard, wanted, property, window, CurrentTime);
        XFlush(d);
        XEvent event;
        // Waiting here also discards the PropertyNotify of the announcement, which was written
        // before the answer, so the loop below doesn't mistake it for the first piece.
        if (!next_event(
                d, event,
                [&](const XEvent& e) { return e.type == SelectionNotify && e.xselection.target == wanted; },
                deadline) ||
            event.xselection.property == None) {
            return std::nullopt;
        }
        std::string first;
        if (!take(first)) {
            return std::nullopt;
        }
        if (first != "INCR") {
            return first;
        }
        std::string whole;
        for (int increments = 0;; ++increments) {
            // Checked before waiting: 0 leaves right after the announcement, and 2 leaves after
            // two pieces were taken and deleted, with the owner already prompted for a third.
            if (stop_after && increments == *stop_after) {
                break; // the transfer is left unfinished
            }
            if (!next_event(
                    d, event,
                    [&](const XEvent& e) {
                        // Our own deletions raise PropertyNotify as well, so only new values
                        // count.
                        return e.type == PropertyNotify && e.xproperty.atom == property &&
                               e.xproperty.state == PropertyNewValue;
                    },
                    deadline)) {
                return std::nullopt;
            }
            std::string piece;
            if (!take(piece)) {
                return std::nullopt;
            }
            // An empty piece marks the end of the transfer.
            if (piece.empty()) {
                return whole;
            }
            whole += piece;
        }
    }
    // Reached when the only round gave up; what it had collected is dropped.
    return std::nullopt;
}

} // namespace raw
