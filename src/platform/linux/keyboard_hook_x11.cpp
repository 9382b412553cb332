#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/linux/x11.hpp"
#include "platform/linux/x11_keys.hpp"
#include "platform/thread.hpp"

#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace platform::linux {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = base::log::logger("orvane_desktop_lib::platform::linux");
    return logger;
}

// X key codes that no table maps get codes above every Windows virtual-key code, so that a capture can
// still report them (as a key the table does not know) and they never match a stored shortcut.
constexpr std::uint32_t UNMAPPED_VK_BASE = 0x10000;

// How often a wanted keyboard grab that another program prevents is tried again. Grabs are wanted only
// on the air and while a shortcut is captured; otherwise the hook thread sleeps until the X server or
// a wish wakes it.
constexpr int GRAB_RETRY_MS = 100;

struct KeySymsDeleter {
    void operator()(KeySym* syms) const {
        if (syms != nullptr) {
            XFree(syms);
        }
    }
};

struct ModifierMapDeleter {
    void operator()(XModifierKeymap* map) const {
        if (map != nullptr) {
            XFreeModifiermap(map);
        }
    }
};

struct DeviceInfoDeleter {
    void operator()(XIDeviceInfo* info) const {
        if (info != nullptr) {
            XIFreeDeviceInfo(info);
        }
    }
};

// The data of one XInput2 event, freed when it goes out of scope.
class CookieData {
  public:
    CookieData(Display* display, XGenericEventCookie* cookie)
        : display_(display), cookie_(cookie), held_(XGetEventData(display, cookie) != 0) {}
    ~CookieData() {
        if (held_) {
            XFreeEventData(display_, cookie_);
        }
    }
    CookieData(const CookieData&) = delete;
    CookieData& operator=(const CookieData&) = delete;

    const void* data() const { return held_ ? cookie_->data : nullptr; }

  private:
    Display* display_;
    XGenericEventCookie* cookie_;
    bool held_;
};

// The hook: XInput2 raw key events of the root window report every key press and release of every
// application, synthesized ones included, without taking anything from them. What the Windows hook
// swallows is taken by grabs instead: Escape while it can be acted on, and the whole keyboard during a
// shortcut capture until the keys pressed in it are up.
//
// Escape is grabbed with each modifier combination that matters on its own: none, Caps Lock, Num Lock
// and both, and the same with the live shortcut's modifiers held. The X server refuses a grab of a
// combination another program holds (window managers hold Alt+Escape or Ctrl+Escape), and refuses a
// grab of every modifier at once when it holds any; so each is taken alone and those that succeed are
// kept. An Escape key-down that none of our grabs took (one held elsewhere, or one with other modifiers)
// is acted on from its raw event, where nothing can keep it from the applications.
class X11KeyboardHook final : public KeyboardHook {
  public:
    static base::Result<std::shared_ptr<X11KeyboardHook>> open(KeyboardHookCallbacks callbacks);
    ~X11KeyboardHook() override { close(wake_fd_); }

    void set_escape_wanted(bool wanted) override {
        escape_wanted_.store(wanted);
        wake();
    }

    void capture_changed() override { wake(); }

    // Makes the hook thread look at the wanted grabs again. Any thread.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
    }

    // The hook thread's body; runs for the life of the process.
    void run();

  private:
    X11KeyboardHook(KeyboardHookCallbacks callbacks, DisplayPtr display, int xi_opcode, int wake_fd)
        : callbacks_(std::move(callbacks)), display_(std::move(display)), xi_opcode_(xi_opcode),
          wake_fd_(wake_fd) {}

    bool capturing() const { return callbacks_.capturing && callbacks_.capturing(); }

    Display* display() const { return display_.get(); }
    void load_keymap();
    void load_injecting_devices();
    std::uint8_t held_mask() const;
    void handle(XEvent& event);
    void on_raw_key(int keycode, bool down, int source, unsigned long time);
    void on_grabbed_press(const XKeyEvent& event);
    // Takes or drops the grabs as wished; true while a wanted grab is still missing.
    bool update_grabs();
    void grab_escape(bool on);
    bool is_escape(unsigned keycode) const;
    // The X modifier combinations Escape is grabbed with while it is wanted.
    std::set<unsigned> escape_combinations() const;
    // Offers an Escape key-down that no grab of ours took to the Escape callback.
    void act_on_ungrabbed_escape();

    const KeyboardHookCallbacks callbacks_;
    DisplayPtr display_;
    const int xi_opcode_;
    const int wake_fd_;
    XId root_ = 0;
    XId grab_window_ = 0;
    std::atomic<bool> escape_wanted_{false};

    // Only the hook thread touches these.
    std::array<std::uint32_t, 256> vk_of_{};
    std::vector<unsigned> escape_codes_;
    unsigned num_lock_mask_ = 0; // the X modifier bits that Num Lock, Alt and the Windows key set
    unsigned alt_mask_ = 0;
    unsigned meta_mask_ = 0;
    std::set<int> injecting_devices_; // the XTEST devices
    std::bitset<256> down_;           // keys down now, by key code
    std::bitset<256> grabbed_down_;   // keys pressed while the capture grab was held and not yet up
    bool escape_grabbed_ = false;
    std::set<unsigned> escape_grabs_;   // the combinations grabbed, while escape_grabbed_
    std::set<unsigned> escape_refused_; // the combinations another program holds, while escape_grabbed_
    // A raw Escape key-down waiting to see whether a grab of ours takes it too: its time and held mask.
    std::optional<std::pair<unsigned long, std::uint8_t>> ungrabbed_escape_;
    bool keyboard_grabbed_ = false;
    bool keyboard_failure_logged_ = false; // once per capture
};

base::Result<std::shared_ptr<X11KeyboardHook>> X11KeyboardHook::open(KeyboardHookCallbacks callbacks) {
    DisplayPtr display = open_display();
    if (!display) {
        return base::failf("cannot open the X display \"{}\"", base::env("DISPLAY").value_or(""));
    }
    Display* d = display.get();
    int opcode = 0;
    int event_base = 0;
    int error_base = 0;
    if (XQueryExtension(d, "XInputExtension", &opcode, &event_base, &error_base) == 0) {
        return base::fail("the X server has no XInput extension");
    }
    // Since XInput 2.1 raw events reach every client that asked, even while another one grabs the keyboard.
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        return base::failf("the X server's XInput {}.{} is older than 2.1", major, minor);
    }
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        return base::failf("cannot make the hook's wake-up descriptor: {}", std::strerror(errno));
    }
    std::shared_ptr<X11KeyboardHook> hook(
        new X11KeyboardHook(std::move(callbacks), std::move(display), opcode, wake_fd));
    hook->root_ = root_window(d);
    // The capture grab's window. The X server holds back the raw events of a client whose grab is on
    // the root window (XInput 2.1: "already delivered" by the grab, which for a core grab carries none),
    // so the keyboard is grabbed on a window of our own: invisible, off the screen, but viewable.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    hook->grab_window_ = XCreateWindow(d, hook->root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                       CWOverrideRedirect, &attributes);
    XMapWindow(d, hook->grab_window_);

    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    {
        XErrorTrap trap(d);
        XISelectEvents(d, hook->root_, &mask, 1);
        if (trap.failed()) {
            return base::fail("the X server refused raw key events");
        }
    }
    hook->load_keymap();
    hook->load_injecting_devices();
    std::array<char, 32> keys{};
    XQueryKeymap(d, keys.data());
    for (std::size_t code = 0; code < 256; ++code) {
        hook->down_[code] = (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1u;
    }
    return hook;
}

void X11KeyboardHook::load_keymap() {
    // The Escape key codes may change with the map: the grab is dropped here and taken anew by the loop.
    if (escape_grabbed_) {
        grab_escape(false);
    }
    int min_code = 0;
    int max_code = 0;
    XDisplayKeycodes(display(), &min_code, &max_code);
    int per_code = 0;
    std::unique_ptr<KeySym, KeySymsDeleter> syms(
        XGetKeyboardMapping(display(), static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code));
    escape_codes_.clear();
    for (int code = 0; code < 256; ++code) {
        KeySym sym = NoSymbol;
        if (syms && per_code > 0 && code >= min_code && code <= max_code) {
            sym = syms.get()[(code - min_code) * per_code];
        }
        // The keysym follows the user's layout (a German keyboard's Z key is Z wherever it sits); the evdev
        // table catches keys whose first keysym the key table does not know, such as the keypad's.
        std::optional<std::uint32_t> vk;
        if (sym != NoSymbol) {
            vk = vk_from_keysym(static_cast<std::uint32_t>(sym));
        }
        if (!vk) {
            vk = vk_from_x_keycode(static_cast<std::uint32_t>(code));
        }
        vk_of_[code] = vk ? *vk : UNMAPPED_VK_BASE + static_cast<std::uint32_t>(code);
        if (sym == XK_Escape) {
            escape_codes_.push_back(static_cast<unsigned>(code));
        }
    }
    // Which of Mod1 to Mod5 the lock and modifier keys set, as the modifier map says.
    num_lock_mask_ = 0;
    alt_mask_ = 0;
    meta_mask_ = 0;
    std::unique_ptr<XModifierKeymap, ModifierMapDeleter> modifiers(XGetModifierMapping(display()));
    for (int mod = Mod1MapIndex; modifiers && mod <= Mod5MapIndex; ++mod) {
        for (int k = 0; k < modifiers->max_keypermod; ++k) {
            const KeyCode code = modifiers->modifiermap[mod * modifiers->max_keypermod + k];
            if (code == 0 || !syms || per_code <= 0 || code < min_code || code > max_code) {
                continue;
            }
            const KeySym sym = syms.get()[(code - min_code) * per_code];
            const unsigned bit = 1u << mod;
            if (sym == XK_Num_Lock) {
                num_lock_mask_ |= bit;
            } else if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R) {
                alt_mask_ |= bit;
            } else if (sym == XK_Super_L || sym == XK_Super_R) {
                meta_mask_ |= bit;
            }
        }
    }
}

std::set<unsigned> X11KeyboardHook::escape_combinations() const {
    const std::uint8_t shortcut = callbacks_.shortcut_modifiers ? callbacks_.shortcut_modifiers() : 0;
    unsigned held = 0;
    held |= (shortcut & 1u) != 0 ? ShiftMask : 0;
    held |= (shortcut & 2u) != 0 ? ControlMask : 0;
    held |= (shortcut & 4u) != 0 ? alt_mask_ : 0;
    held |= (shortcut & 8u) != 0 ? meta_mask_ : 0;
    std::set<unsigned> combinations;
    for (const unsigned locks : {0u, static_cast<unsigned>(LockMask), num_lock_mask_,
                                 static_cast<unsigned>(LockMask) | num_lock_mask_}) {
        combinations.insert(locks);
        combinations.insert(locks | held);
    }
    return combinations;
}

void X11KeyboardHook::load_injecting_devices() {
    int count = 0;
    std::unique_ptr<XIDeviceInfo, DeviceInfoDeleter> info(XIQueryDevice(display(), XIAllDevices, &count));
    injecting_devices_.clear();
    for (int i = 0; info && i < count; ++i) {
        const XIDeviceInfo& device = info.get()[i];
        if (device.name != nullptr && std::strstr(device.name, "XTEST") != nullptr) {
            injecting_devices_.insert(device.deviceid);
        }
    }
}

std::uint8_t X11KeyboardHook::held_mask() const {
    std::uint8_t held = 0;
    for (std::size_t code = 0; code < down_.size(); ++code) {
        if (down_[code]) {
            held |= modifier_bit(vk_of_[code]);
        }
    }
    return held;
}

bool X11KeyboardHook::is_escape(unsigned keycode) const {
    for (unsigned code : escape_codes_) {
        if (code == keycode) {
            return true;
        }
    }
    return false;
}

void X11KeyboardHook::run() {
    Display* d = display();
    std::array<pollfd, 2> fds{};
    fds[0].fd = ConnectionNumber(d);
    fds[1].fd = wake_fd_;
    bool missing = false;
    const auto take_events = [&] {
        missing = update_grabs();
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            handle(event);
            missing = update_grabs();
        }
    };
    for (;;) {
        take_events();
        if (ungrabbed_escape_) {
            // The server sends a grab's key-down right after the raw event; once it has answered a round
            // trip, an Escape that no grab of ours took is known as such.
            XSync(d, False);
            take_events();
            act_on_ungrabbed_escape();
        }
        fds[0].events = POLLIN;
        fds[1].events = POLLIN;
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (poll(fds.data(), fds.size(), missing ? GRAB_RETRY_MS : -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            log()->error("the keyboard hook stopped: {}", std::strerror(errno));
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wake_fd_, &count, sizeof count);
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            log()->error("the keyboard hook stopped: the X connection was closed");
            return;
        }
    }
}

void X11KeyboardHook::handle(XEvent& event) {
    if (event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
        CookieData data(display(), &event.xcookie);
        const auto* raw = static_cast<const XIRawEvent*>(data.data());
        if (raw != nullptr && (raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease)) {
            on_raw_key(raw->detail, raw->evtype == XI_RawKeyPress, raw->sourceid, raw->time);
        }
        return;
    }
    if (event.type == KeyPress) {
        on_grabbed_press(event.xkey);
        return;
    }
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingKeyboard || event.xmapping.request == MappingModifier) {
            load_keymap();
        }
    }
}

void X11KeyboardHook::on_raw_key(int keycode, bool down, int source, unsigned long time) {
    if (keycode < 0 || keycode >= static_cast<int>(down_.size())) {
        return;
    }
    const auto code = static_cast<std::size_t>(keycode);
    // The mask as it was before this event, as the Windows hook sees it.
    const std::uint8_t held = held_mask();
    down_[code] = down;
    if (keyboard_grabbed_) {
        grabbed_down_[code] = down;
    }
    // X server time is 32 bits wide, whatever Xlib's Time holds it in.
    const HookKey key{vk_of_[code], down, held, injecting_devices_.count(source) > 0,
                      static_cast<std::uint32_t>(time)};
    // Nothing can be vetoed here: what the verdict swallows, the grabs have already taken.
    if (callbacks_.on_key) {
        callbacks_.on_key(key);
    }
    if (down && is_escape(static_cast<unsigned>(keycode)) && escape_wanted_.load() && !capturing() &&
        !keyboard_grabbed_) {
        ungrabbed_escape_ = std::pair{time, held}; // until a grab of ours shows it took this one
    }
}

void X11KeyboardHook::act_on_ungrabbed_escape() {
    if (!ungrabbed_escape_) {
        return;
    }
    const auto [time, held] = *ungrabbed_escape_;
    ungrabbed_escape_.reset();
    if (!escape_wanted_.load() || capturing() || !callbacks_.on_escape) {
        return;
    }
    if (callbacks_.on_escape(HookKey{ESCAPE_VK, true, held, false, static_cast<std::uint32_t>(time)})) {
        log()->info("Escape was acted on; with these modifiers another program holds it, so it reached the "
                    "applications too");
    }
}

void X11KeyboardHook::on_grabbed_press(const XKeyEvent& event) {
    if (!is_escape(event.keycode)) {
        return; // keys under the capture grab are classified from their raw events
    }
    if (ungrabbed_escape_ && ungrabbed_escape_->first == event.time) {
        ungrabbed_escape_.reset(); // this grab took it: it is answered here, once
    }
    // Every Escape the grabs bring is answered, even one that arrived as its grab was being dropped:
    // the passive grab froze the keyboard, and only an answer thaws it.
    if (keyboard_grabbed_) {
        XAllowEvents(display(), AsyncKeyboard, event.time);
        XFlush(display());
        return;
    }
    bool consumed = false;
    if (capturing()) {
        consumed = true; // a capture whose grab is not yet taken: the raw event cancels it
    } else if (escape_wanted_.load() && callbacks_.on_escape) {
        consumed = callbacks_.on_escape(
            HookKey{ESCAPE_VK, true, held_mask(), false, static_cast<std::uint32_t>(event.time)});
    }
    if (consumed) {
        XAllowEvents(display(), AsyncKeyboard, event.time);
        // Ends the grab the key-down started, so that its key-up reaches the application.
        XUngrabKeyboard(display(), event.time);
    } else {
        XAllowEvents(display(), ReplayKeyboard, event.time);
    }
    XFlush(display());
}

bool X11KeyboardHook::update_grabs() {
    const bool want_escape = escape_wanted_.load();
    if (want_escape && escape_grabbed_) {
        // The live shortcut may have changed: its modifiers are part of the combinations.
        std::set<unsigned> tried = escape_grabs_;
        tried.insert(escape_refused_.begin(), escape_refused_.end());
        if (tried != escape_combinations()) {
            grab_escape(false);
        }
    }
    if (want_escape != escape_grabbed_) {
        grab_escape(want_escape);
    }

    const bool want_keyboard = capturing() || (keyboard_grabbed_ && grabbed_down_.any());
    if (want_keyboard && !keyboard_grabbed_) {
        const int status =
            XGrabKeyboard(display(), grab_window_, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) {
            keyboard_grabbed_ = true;
            grabbed_down_.reset();
        } else if (!keyboard_failure_logged_) {
            keyboard_failure_logged_ = true;
            log()->warn("could not grab the keyboard for the shortcut capture (status {}): until it can, the "
                        "keys pressed reach the applications",
                        status);
        }
    } else if (!want_keyboard) {
        keyboard_failure_logged_ = false;
        if (keyboard_grabbed_) {
            XUngrabKeyboard(display(), CurrentTime);
            XFlush(display());
            keyboard_grabbed_ = false;
            grabbed_down_.reset();
        }
    }
    // Another program may hold the keyboard for a moment (an open menu grabs it). The combinations of
    // Escape that another program holds are not tried again: its raw key-downs stand in for them.
    return want_keyboard && !keyboard_grabbed_;
}

void X11KeyboardHook::grab_escape(bool on) {
    Display* d = display();
    if (!on) {
        XErrorTrap trap(d);
        for (const unsigned modifiers : escape_grabs_) {
            for (const unsigned code : escape_codes_) {
                XUngrabKey(d, static_cast<int>(code), modifiers, root_);
            }
        }
        escape_grabs_.clear();
        escape_refused_.clear();
        escape_grabbed_ = false;
        return;
    }
    for (const unsigned modifiers : escape_combinations()) {
        XErrorTrap trap(d);
        for (const unsigned code : escape_codes_) {
            // Synchronous keyboard mode: the keyboard waits until we swallow or replay the key-down.
            XGrabKey(d, static_cast<int>(code), modifiers, root_, False, GrabModeAsync, GrabModeSync);
        }
        if (trap.failed()) {
            // Another program holds this combination (for one of the key codes at least).
            for (const unsigned code : escape_codes_) {
                XUngrabKey(d, static_cast<int>(code), modifiers, root_);
            }
            escape_refused_.insert(modifiers);
        } else {
            escape_grabs_.insert(modifiers);
        }
    }
    escape_grabbed_ = true;
    if (!escape_refused_.empty()) {
        std::string held;
        for (const unsigned modifiers : escape_refused_) {
            held += fmt::format("{}{:#x}", held.empty() ? "" : ", ", modifiers);
        }
        log()->info("another program holds Escape with the X modifiers {}: there it is acted on from its raw "
                    "key events and still reaches the applications",
                    held);
    }
}

} // namespace

} // namespace platform::linux

namespace platform {

base::Result<std::shared_ptr<KeyboardHook>> make_keyboard_hook(KeyboardHookCallbacks callbacks) {
    auto hook = linux::X11KeyboardHook::open(std::move(callbacks));
    if (!hook) {
        return base::fail(std::move(hook.error()));
    }
    std::shared_ptr<linux::X11KeyboardHook> shared = *hook;
    auto started = platform::spawn_detached("orvane-hotkey", [shared] { shared->run(); });
    if (!started) {
        return base::fail(std::move(started.error()));
    }
    return shared;
}

} // namespace platform
