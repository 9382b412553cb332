#include "base/log.hpp"
#include "platform/linux/selection_owner.hpp"
#include "platform/linux/x11.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace platform::linux {

namespace {

using namespace std::chrono_literals;

// An increment transfer whose requestor stopped reading is dropped after this long.
constexpr auto TRANSFER_IDLE = 5s;
// The requests kept for asked_by: a paste looks only at those since its keystroke.
constexpr std::size_t KEPT_REQUESTS = 64;
// The largest increment sent, and the size above which a text goes in increments.
constexpr std::size_t MAX_CHUNK = 256 * 1024;

struct Request {
    SelectionOwner::Clock::time_point at;
    XId requestor = 0;
    std::optional<long> pid; // the requesting client's process
};

// One form a selection is served in.
struct Form {
    XId target = 0;
    XId type = 0;
    int unit = 8; // bits per item; the data holds them as Xlib does
    std::shared_ptr<const std::string> data;
    bool text = false; // a request for it is an application asking for a paste's text
};

// What a selection serves, and since when (the server's time we took it at).
struct Served {
    std::vector<Form> forms;
    Time since = CurrentTime;
    bool users = false; // the user's own contents put back, which a clipboard manager may keep
};

// An INCR transfer under way: the requestor reads each increment and deletes the property for the next.
struct Transfer {
    XId requestor = 0;
    XId property = 0;
    Form form;
    std::size_t offset = 0; // in the data's bytes
    SelectionOwner::Clock::time_point active;
};

// A hand-over to the clipboard manager under way.
struct HandOverCall {
    SelectionOwner::Clock::time_point deadline;
    std::optional<SelectionOwner::HandOver> result; // under the mutex
};

// A call of `own` or `put_back` waiting for the thread.
struct Claim {
    enum class Primary {
        Take,   // serves the contents on PRIMARY too
        GiveUp, // PRIMARY is no longer served: given up at the server if it is still ours
        Leave,  // PRIMARY stays as it is
    };
    std::optional<std::string> text; // a paste's text; otherwise `formats`
    std::vector<ClipboardContents::Format> formats;
    bool clipboard = true; // false: CLIPBOARD is left as it is (only PRIMARY changes)
    Primary primary = Primary::GiveUp;
    std::optional<base::Result<void>> result;
    // Under the mutex: the thread sets `committed` before it changes an owner, and skips a claim whose
    // caller gave up (`abandoned`) before that.
    bool committed = false;
    bool abandoned = false;
};

class X11SelectionOwner final : public SelectionOwner {
  public:
    X11SelectionOwner() {
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        display_ = open_display();
        if (!display_ || wake_fd_ < 0) {
            return;
        }
        Display* d = display_.get();
        window_ = selection_window(d);
        clipboard_ = atom(d, "CLIPBOARD");
        targets_ = atom(d, "TARGETS");
        timestamp_ = atom(d, "TIMESTAMP");
        multiple_ = atom(d, "MULTIPLE");
        atom_pair_ = atom(d, "ATOM_PAIR");
        incr_ = atom(d, "INCR");
        utf8_ = atom(d, "UTF8_STRING");
        text_atom_ = atom(d, "TEXT");
        plain_utf8_ = atom(d, "text/plain;charset=utf-8");
        plain_ = atom(d, "text/plain");
        clipboard_manager_ = atom(d, "CLIPBOARD_MANAGER");
        save_targets_ = atom(d, "SAVE_TARGETS");
        save_property_ = atom(d, "_ORVANE_SAVE_TARGETS");
        secret_hint_ = atom(d, "x-kde-passwordManagerHint");
        copyq_hidden_ = atom(d, "application/x-copyq-hidden");
        time_property_ = atom(d, "_ORVANE_SELECTION_TIME");
        const long max_request =
            XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
        // Units of four bytes, less room for the request's own header.
        chunk_ = std::min(MAX_CHUNK, static_cast<std::size_t>(max_request) * 4 - 1024);
        client_mask_ = client_mask(d);
        XFlush(d);
        if (!spawn_detached("orvane-selection", [this] { run(); })) {
            display_.reset();
        }
    }

    base::Result<void> own(std::string text, bool primary, std::chrono::milliseconds limit) override {
        auto claim = std::make_shared<Claim>();
        claim->text = std::move(text);
        claim->primary = primary ? Claim::Primary::Take : Claim::Primary::GiveUp;
        return run(std::move(claim), limit);
    }

    base::Result<void> put_back(std::vector<ClipboardContents::Format> formats,
                                std::chrono::milliseconds limit) override {
        auto claim = std::make_shared<Claim>();
        claim->formats = std::move(formats);
        claim->primary = Claim::Primary::Leave;
        return run(std::move(claim), limit);
    }

    base::Result<void> give_up_primary(std::chrono::milliseconds limit) override {
        auto claim = std::make_shared<Claim>();
        claim->clipboard = false;
        claim->primary = Claim::Primary::GiveUp;
        return run(std::move(claim), limit);
    }

    SelectionOwner::HandOver hand_over(std::chrono::milliseconds limit) override {
        if (!display_) {
            return SelectionOwner::HandOver::Nothing;
        }
        auto hand_over = std::make_shared<HandOverCall>();
        hand_over->deadline = Clock::now() + limit;
        std::unique_lock lock(mutex_);
        hand_overs_.push_back(hand_over);
        wake();
        // The thread ends it at the deadline; a little more for its answer.
        changed_.wait_for(lock, limit + std::chrono::milliseconds(500),
                          [&] { return hand_over->result.has_value(); });
        return hand_over->result.value_or(SelectionOwner::HandOver::NotTaken);
    }

    bool asked_by(std::uint64_t window, Clock::time_point since, std::chrono::milliseconds limit) override {
        const std::uint64_t client = window & client_mask_;
        const std::optional<long> pid = window_pid(window);
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) {
                return r.at >= since && ((r.requestor & client_mask_) == client || (pid && r.pid == pid));
            });
        });
    }

  private:
    base::Result<void> run(std::shared_ptr<Claim> claim, std::chrono::milliseconds limit) {
        if (!display_) {
            return base::fail("the clipboard is not available: no X display");
        }
        std::unique_lock lock(mutex_);
        claims_.push_back(claim);
        wake();
        const auto answered = [&] { return claim->result.has_value(); };
        if (!changed_.wait_for(lock, limit, answered)) {
            if (!claim->committed) {
                claim->abandoned = true;
                return base::fail("the clipboard is not available: its owner did not answer in time");
            }
            // The owner is being set right now: the answer is one round trip away.
            if (!changed_.wait_for(lock, limit, answered)) {
                return base::fail("the clipboard is not available: its owner did not answer in time");
            }
        }
        return std::move(*claim->result);
    }

    // Through a connection of the callers' own: the thread's belongs to the thread.
    std::optional<long> window_pid(XId window) {
        std::lock_guard lock(query_mutex_);
        Display* d = query_display_.get();
        return d != nullptr ? client_pid(d, window) : std::nullopt;
    }

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
    }

    Display* display() const { return display_.get(); }

    // The thread's body, for the life of the process.
    void run() {
        Display* d = display();
        std::array<pollfd, 2> fds{};
        fds[0].fd = ConnectionNumber(d);
        fds[1].fd = wake_fd_;
        for (;;) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            take_claims();
            take_hand_overs();
            drop_idle_transfers();
            XFlush(d);
            // The round trips above may have read events off the connection: they wait in Xlib's queue,
            // and poll would not wake for them.
            if (XQLength(d) > 0) {
                continue;
            }
            for (auto& fd : fds) {
                fd.events = POLLIN;
                fd.revents = 0;
            }
            // Woken by the X server and by claims only; once a second while a paste's transfer is under
            // way, to drop one the requester abandoned, and more often while a hand-over waits.
            const int wait_ms = hand_over_ ? 100 : transfers_.empty() ? -1 : 1000;
            if (poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
                base::log::logger("orvane_desktop_lib::platform::linux")
                    ->error("the clipboard owner stopped: {}", std::strerror(errno));
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto got = read(wake_fd_, &count, sizeof count);
            }
            if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                base::log::logger("orvane_desktop_lib::platform::linux")
                    ->error("the clipboard owner stopped: the X connection was closed");
                return;
            }
        }
    }

    void take_claims() {
        std::deque<std::shared_ptr<Claim>> claims;
        {
            std::lock_guard lock(mutex_);
            claims.swap(claims_);
        }
        for (auto& claim : claims) {
            std::optional<base::Result<void>> result = take(*claim);
            if (!result) {
                continue; // abandoned: its caller has its answer
            }
            {
                std::lock_guard lock(mutex_);
                claim->result = std::move(result);
            }
            changed_.notify_all();
        }
    }

    bool abandoned(Claim& claim, bool commit) {
        std::lock_guard lock(mutex_);
        if (!claim.abandoned && commit) {
            claim.committed = true;
        }
        return claim.abandoned;
    }

    // Becomes the owner with a timestamp of the server's, as ICCCM asks (never CurrentTime). Nothing when
    // the claim was abandoned before it changed an owner.
    std::optional<base::Result<void>> take(Claim& claim) {
        if (abandoned(claim, false)) {
            return std::nullopt;
        }
        Display* d = display();
        const auto time = server_time();
        if (abandoned(claim, time.has_value())) {
            return std::nullopt;
        }
        if (!time) {
            return base::fail("the clipboard is not available: the X server gave no timestamp");
        }
        std::shared_ptr<const Served> served;
        if (claim.clipboard) {
            served = std::make_shared<const Served>(Served{
                claim.text ? text_forms(*claim.text) : put_back_forms(claim.formats), *time, !claim.text});
            clipboard_served_ = served;
            XSetSelectionOwner(d, clipboard_, window_, *time);
        }
        bool primary_taken = true;
        switch (claim.primary) {
        case Claim::Primary::Take:
            primary_served_ = served;
            XSetSelectionOwner(d, XA_PRIMARY, window_, *time);
            owns_primary_ = XGetSelectionOwner(d, XA_PRIMARY) == window_;
            primary_taken = owns_primary_;
            break;
        case Claim::Primary::GiveUp:
            // Left with the server, it would stay ours and be refused: middle-click would paste nothing.
            if (XGetSelectionOwner(d, XA_PRIMARY) == window_) {
                XSetSelectionOwner(d, XA_PRIMARY, None, *time);
            }
            owns_primary_ = false;
            primary_served_.reset();
            break;
        case Claim::Primary::Leave:
            break;
        }
        // A round trip last, so that the server has done all of the above before the caller goes on.
        owns_clipboard_ = XGetSelectionOwner(d, clipboard_) == window_;
        if ((claim.clipboard && !owns_clipboard_) || !primary_taken) {
            return base::fail("the clipboard could not be taken over");
        }
        return base::Result<void>{};
    }

    // A paste's text in the forms applications ask for, and the marks that keep it out of clipboard
    // histories: password managers' (Klipper, GPaste and CopyQ from 7 skip what offers it) and CopyQ's
    // own, which CopyQ before 7 (Debian 12's) honours instead.
    std::vector<Form> text_forms(std::string text) {
        auto utf8 = std::make_shared<const std::string>(std::move(text));
        auto string = std::make_shared<const std::string>(latin1(*utf8));
        return {
            {utf8_, utf8_, 8, utf8, true},
            {plain_utf8_, plain_utf8_, 8, utf8, true},
            {text_atom_, utf8_, 8, utf8, true},
            {plain_, plain_, 8, utf8, true},
            {XA_STRING, XA_STRING, 8, string, true},
            {secret_hint_, secret_hint_, 8, std::make_shared<const std::string>("secret"), false},
            {copyq_hidden_, copyq_hidden_, 8, std::make_shared<const std::string>("1"), false},
        };
    }

    std::vector<Form> put_back_forms(std::vector<ClipboardContents::Format>& formats) {
        Display* d = display();
        std::vector<Form> forms;
        for (auto& format : formats) {
            const XId target = atom(d, format.name.c_str());
            if (target == targets_ || target == timestamp_ || target == multiple_) {
                continue; // served by the owner itself
            }
            forms.push_back({target, atom(d, format.type.c_str()), format.unit, format.data.shared(), false});
        }
        return forms;
    }

    // A zero-length append to our own window's property: its PropertyNotify carries the server's time.
    // Other events that come meanwhile are handled as usual.
    std::optional<Time> server_time() {
        Display* d = display();
        XChangeProperty(d, window_, time_property_, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(d);
        const auto deadline = Clock::now() + 2s;
        while (Clock::now() < deadline) {
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == PropertyNotify && event.xproperty.window == window_ &&
                    event.xproperty.atom == time_property_) {
                    return event.xproperty.time;
                }
                handle(event);
            }
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        return std::nullopt;
    }

    void handle(XEvent& event) {
        switch (event.type) {
        case SelectionRequest:
            serve(event.xselectionrequest);
            break;
        case SelectionClear:
            if (event.xselectionclear.window == window_) {
                if (event.xselectionclear.selection == clipboard_) {
                    owns_clipboard_ = false;
                    clipboard_served_.reset();
                } else if (event.xselectionclear.selection == XA_PRIMARY) {
                    owns_primary_ = false;
                    primary_served_.reset();
                }
            }
            break;
        case PropertyNotify:
            if (event.xproperty.state == PropertyDelete) {
                send_increment(event.xproperty.window, event.xproperty.atom);
            }
            break;
        case SelectionNotify:
            if (event.xselection.requestor == window_ && event.xselection.selection == clipboard_manager_ &&
                event.xselection.target == save_targets_) {
                end_hand_over(event.xselection.property != None ? SelectionOwner::HandOver::Taken
                                                                : SelectionOwner::HandOver::NotTaken);
            }
            break;
        default:
            break;
        }
    }

    // What the selection serves; nothing when it is not ours.
    const Served* served(XId selection) const {
        if (selection == clipboard_ && owns_clipboard_) {
            return clipboard_served_.get();
        }
        if (selection == XA_PRIMARY && owns_primary_) {
            return primary_served_.get();
        }
        return nullptr;
    }

    void serve(const XSelectionRequestEvent& request) {
        Display* d = display();
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = d;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        // The request's time is not held against it: clients stamp it with the last event they saw, which
        // may be older than our taking the selection though the request is meant for us (GTK does not
        // check it either).
        const Served* contents = request.owner == window_ ? served(request.selection) : nullptr;
        if (contents != nullptr) {
            // Obsolete clients name no property: the target stands in for it.
            const XId property = request.property != None ? request.property : request.target;
            // MULTIPLE names its targets in the requestor's property; that and the requestor's process
            // are read before the trap below (traps do not nest).
            std::optional<std::vector<unsigned long>> pairs;
            if (request.target == multiple_) {
                pairs = read_longs(d, request.requestor, property, atom_pair_);
            }
            // A requestor that asks again into a property it gave up a transfer on wants this answer
            // there, not the rest of the old one.
            drop_transfers(request.requestor, property);
            for (std::size_t i = 1; pairs && i < pairs->size(); i += 2) {
                drop_transfers(request.requestor, (*pairs)[i]);
            }
            const Request asker{Clock::now(), request.requestor, client_pid(d, request.requestor)};
            XErrorTrap trap(d); // the requestor may be gone
            if (convert(*contents, asker, request.target, property, pairs) && !trap.failed()) {
                reply.property = property;
            }
        }
        XErrorTrap trap(d);
        XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d);
    }

    // Writes the target's form of the contents into the asker's property; false for a target we do not
    // offer. `pairs` holds MULTIPLE's (target, property) pairs, and only for it: MULTIPLE is not allowed
    // inside itself.
    bool convert(const Served& contents,
                 const Request& asker,
                 XId target,
                 XId property,
                 std::optional<std::vector<unsigned long>>& pairs) {
        Display* d = display();
        const XId requestor = asker.requestor;
        if (target == targets_) {
            std::vector<long> values{static_cast<long>(targets_), static_cast<long>(timestamp_),
                                     static_cast<long>(multiple_)};
            for (const Form& form : contents.forms) {
                values.push_back(static_cast<long>(form.target));
            }
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(values.data()),
                            static_cast<int>(values.size()));
            return true;
        }
        if (target == timestamp_) {
            const long time = static_cast<long>(contents.since);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&time), 1);
            return true;
        }
        if (target == multiple_) {
            if (!pairs) {
                return false;
            }
            std::optional<std::vector<unsigned long>> none;
            for (std::size_t i = 0; i + 1 < pairs->size(); i += 2) {
                if ((*pairs)[i] == multiple_ ||
                    !convert(contents, asker, (*pairs)[i], (*pairs)[i + 1], none)) {
                    (*pairs)[i + 1] = None;
                }
            }
            std::vector<long> values(pairs->begin(), pairs->end());
            XChangeProperty(d, requestor, property, atom_pair_, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(values.data()),
                            static_cast<int>(values.size()));
            return true;
        }
        const auto form = std::find_if(contents.forms.begin(), contents.forms.end(),
                                       [&](const Form& f) { return f.target == target; });
        if (form == contents.forms.end()) {
            return false;
        }
        if (form->text) {
            note_request(asker);
        }
        const std::size_t items = form->data->size() / xlib_item_bytes(form->unit);
        if (items * static_cast<std::size_t>(form->unit / 8) > chunk_) {
            // Increments: the requestor deletes the INCR property, then each increment as it reads it.
            XSelectInput(d, requestor, PropertyChangeMask);
            const long size = static_cast<long>(items * static_cast<std::size_t>(form->unit / 8));
            XChangeProperty(d, requestor, property, incr_, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&size), 1);
            transfers_.push_back(Transfer{requestor, property, *form, 0, Clock::now()});
            return true;
        }
        XChangeProperty(d, requestor, property, form->type, form->unit, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(form->data->data()), static_cast<int>(items));
        return true;
    }

    void send_increment(XId requestor, XId property) {
        auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
            return t.requestor == requestor && t.property == property;
        });
        if (it == transfers_.end()) {
            return;
        }
        Display* d = display();
        const Form& form = it->form;
        const std::size_t item = xlib_item_bytes(form.unit);
        const std::size_t items = std::min(chunk_ / static_cast<std::size_t>(form.unit / 8),
                                           (form.data->size() - it->offset) / item);
        bool gone = false;
        {
            XErrorTrap trap(d);
            // The last increment is empty: it tells the requestor that the data is complete.
            XChangeProperty(d, requestor, property, form.type, form.unit, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(form.data->data() + it->offset),
                            static_cast<int>(items));
            gone = trap.failed();
        }
        const std::size_t size = items * item;
        it->offset += size;
        it->active = Clock::now();
        if (size == 0 || gone) {
            transfers_.erase(it);
            stop_watching(requestor);
        }
    }

    void drop_transfers(XId requestor, XId property) {
        const auto before = transfers_.size();
        std::erase_if(transfers_,
                      [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
        if (transfers_.size() != before) {
            stop_watching(requestor);
        }
    }

    // Starts the hand-overs asked for: SAVE_TARGETS to the clipboard manager, naming what CLIPBOARD
    // serves, as the freedesktop clipboard-manager convention says. The manager then reads the targets
    // from this owner, which goes on serving, and answers with a SelectionNotify.
    void take_hand_overs() {
        std::deque<std::shared_ptr<HandOverCall>> asked;
        {
            std::lock_guard lock(mutex_);
            asked.swap(hand_overs_);
        }
        for (auto& next : asked) {
            if (hand_over_) {
                end_hand_over(SelectionOwner::HandOver::NotTaken); // one at a time: the newer one stands
            }
            Display* d = display();
            const Served* contents = served(clipboard_);
            if (contents == nullptr || !contents->users) {
                finish(*next, SelectionOwner::HandOver::Nothing);
                continue;
            }
            if (XGetSelectionOwner(d, clipboard_manager_) == None) {
                finish(*next, SelectionOwner::HandOver::NoManager);
                continue;
            }
            std::vector<long> targets;
            for (const Form& form : contents->forms) {
                targets.push_back(static_cast<long>(form.target));
            }
            XChangeProperty(d, window_, save_property_, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets.data()),
                            static_cast<int>(targets.size()));
            XConvertSelection(d, clipboard_manager_, save_targets_, save_property_, window_, contents->since);
            XFlush(d);
            hand_over_ = next;
        }
        if (hand_over_ && Clock::now() >= hand_over_->deadline) {
            end_hand_over(SelectionOwner::HandOver::NotTaken);
        }
    }

    void end_hand_over(SelectionOwner::HandOver taken) {
        if (hand_over_) {
            finish(*hand_over_, taken);
        }
        hand_over_.reset();
    }

    void finish(HandOverCall& hand_over, SelectionOwner::HandOver taken) {
        {
            std::lock_guard lock(mutex_);
            hand_over.result = taken;
        }
        changed_.notify_all();
    }

    void drop_idle_transfers() {
        const auto now = Clock::now();
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (now - it->active > TRANSFER_IDLE) {
                const XId requestor = it->requestor;
                it = transfers_.erase(it);
                stop_watching(requestor);
            } else {
                ++it;
            }
        }
    }

    void stop_watching(XId requestor) {
        const bool still = std::any_of(transfers_.begin(), transfers_.end(),
                                       [&](const Transfer& t) { return t.requestor == requestor; });
        if (!still) {
            XErrorTrap trap(display());
            XSelectInput(display(), requestor, NoEventMask);
        }
    }

    void note_request(const Request& asker) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(asker);
            if (requests_.size() > KEPT_REQUESTS) {
                requests_.pop_front();
            }
        }
        changed_.notify_all();
    }

    // STRING is Latin-1: characters beyond it become '?'.
    static std::string latin1(const std::string& utf8) {
        std::string out;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            length = std::min(length, utf8.size() - i);
            if (length == 1) {
                out += static_cast<char>(c);
            } else if (length == 2 && c <= 0xC3) {
                out +=
                    static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            } else {
                out += '?';
            }
            i += length;
        }
        return out;
    }

    DisplayPtr display_;
    int wake_fd_ = -1;
    XId window_ = 0;
    XId clipboard_ = 0, targets_ = 0, timestamp_ = 0, multiple_ = 0, atom_pair_ = 0, incr_ = 0;
    XId utf8_ = 0, text_atom_ = 0, plain_utf8_ = 0, plain_ = 0, secret_hint_ = 0, copyq_hidden_ = 0,
        time_property_ = 0;
    XId clipboard_manager_ = 0, save_targets_ = 0, save_property_ = 0;
    std::size_t chunk_ = MAX_CHUNK;
    std::uint64_t client_mask_ = 0;

    // Only the thread touches these.
    std::shared_ptr<const Served> clipboard_served_;
    std::shared_ptr<const Served> primary_served_;
    bool owns_clipboard_ = false;
    bool owns_primary_ = false;
    std::vector<Transfer> transfers_;
    std::shared_ptr<HandOverCall> hand_over_; // the one waiting for the manager's answer

    std::mutex query_mutex_;
    LazyDisplay query_display_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Claim>> claims_;
    std::deque<std::shared_ptr<HandOverCall>> hand_overs_;
    std::deque<Request> requests_;
};

} // namespace

SelectionOwner& SelectionOwner::instance() {
    static X11SelectionOwner* owner = new X11SelectionOwner(); // its thread runs for the life of the process
    return *owner;
}

} // namespace platform::linux
