// The X11 keyboard hook against a real X server (run under tests/env/with-xvfb): keys are typed with
// XTest, as xdotool would, into a window of the test's own.
#include "base/log.hpp"
#include "commands/record_hotkey.hpp"
#include "hotkey/capture.hpp"
#include "hotkey/hook_procedure.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/linux/x11.hpp"
#include "state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"
#include "support/thread_name.hpp"
#include "unit/hotkey/hotkey_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

// What reached the hook's callbacks. The callbacks are process-wide (installed once), so every test
// talks to this one record.
struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<bool> reports;
    std::vector<std::string> threads;
    int escapes_asked = 0;
    bool escape_answer = false;

    void clear() {
        std::lock_guard lock(mutex);
        reports.clear();
        threads.clear();
        escapes_asked = 0;
    }
    // Waits until `done` holds (under the lock).
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, done);
    }
};

Seen& seen() {
    static Seen value;
    return value;
}

void on_key(bool pressed) {
    std::lock_guard lock(seen().mutex);
    seen().reports.push_back(pressed);
    seen().threads.push_back(test::current_thread_name());
    seen().cv.notify_all();
}

bool on_escape() {
    std::lock_guard lock(seen().mutex);
    ++seen().escapes_asked;
    seen().cv.notify_all();
    return seen().escape_answer;
}

// The test's own connection: it types with XTest and owns a focused window that records what it gets.
class Desktop {
  public:
    Desktop() : display_(platform::linux::open_display()) {
        if (!display_) {
            return;
        }
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
        XMapWindow(d, window_);
        for (XEvent event;;) {
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                break;
            }
        }
        XSetInputFocus(d, window_, RevertToParent, CurrentTime);
        XSync(d, False);
    }

    Display* display() const { return display_.get(); }
    bool ok() const { return display_ != nullptr; }

    bool focused() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display(), &focus, &revert);
        return focus == window_;
    }
    // Asks the window manager to activate the window (as a pager would, which it always obeys), so that
    // it counts as the focused window for the manager's own key bindings too; true once it has the focus.
    bool activate() { return activate(window_); }

    // Another window on the screen, for the window manager to hand the focus to; true once the manager
    // has taken it in and given it the focus, so that nothing of its arrival is still on the way.
    bool open_other() {
        Display* d = display();
        const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 300, 100, 100, 0, 0, 0);
        XMapWindow(d, other);
        XSync(d, False);
        const Atom wm_state = XInternAtom(d, "WM_STATE", False);
        return test::eventually([&] { return property(other, wm_state, wm_state) != 0; }) && activate(other);
    }

    // The window the window manager counts as active (its root property), or 0.
    Window active() const {
        Display* d = display();
        return property(DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    }

    KeyCode code(KeySym sym) const { return XKeysymToKeycode(display(), sym); }
    void key(KeyCode code, bool down) {
        XTestFakeKeyEvent(display(), code, down ? True : False, CurrentTime);
        XFlush(display());
    }
    void press(KeySym sym) { key(code(sym), true); }
    void release(KeySym sym) { key(code(sym), false); }
    void tap(KeySym sym) {
        press(sym);
        release(sym);
    }

    // The key presses the window received, as keysyms, until a press of `marker` (not included), which
    // the caller typed last: the X server delivers in order, so everything before it has arrived.
    std::vector<KeySym> presses_until(KeySym marker) {
        std::vector<KeySym> out;
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < limit) {
            while (XPending(display()) > 0) {
                XEvent event;
                XNextEvent(display(), &event);
                if (event.type != KeyPress) {
                    continue;
                }
                const KeySym sym = XLookupKeysym(&event.xkey, 0);
                if (sym == marker) {
                    return out;
                }
                out.push_back(sym);
            }
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "the marker key never reached the window";
        return out;
    }

    // Drops every event received so far.
    void drain() {
        XSync(display(), False);
        while (XPending(display()) > 0) {
            XEvent event;
            XNextEvent(display(), &event);
        }
    }

    // Waits until another client's keyboard grab takes the focus from the window (true) or gives it back
    // (false), as the X server reports to the focused window.
    bool wait_grab(bool grabbed) {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < limit) {
            while (XPending(display()) > 0) {
                XEvent event;
                XNextEvent(display(), &event);
                if (grabbed && event.type == FocusOut && event.xfocus.mode == NotifyGrab) {
                    return true;
                }
                if (!grabbed && event.type == FocusIn && event.xfocus.mode == NotifyUngrab) {
                    return true;
                }
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

  private:
    bool activate(Window window) {
        Display* d = display();
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 2; // from a pager
        message.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &message);
        XFlush(d);
        return test::eventually([&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            return active() == window && focus == window;
        });
    }

    // The first 32-bit value of a window's property of that type, or 0.
    unsigned long property(Window window, Atom name, Atom type) const {
        Atom got = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(display(), window, name, 0, 1, False, type, &got, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            if (got == type && format == 32 && count >= 1) {
                value = *reinterpret_cast<unsigned long*>(data);
            }
            XFree(data);
        }
        return value;
    }

    platform::linux::DisplayPtr display_;
    Window window_ = 0;
};

using test::eventually;

class X11Hook : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto installed = hotkey::install_keyboard_hook(on_key, on_escape);
        ASSERT_TRUE(installed.has_value()) << installed.error().chain();
        hook_ = *installed;
        // A second installation keeps the running hook.
        auto again = hotkey::install_keyboard_hook(nullptr, nullptr);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->get(), hook_.get());
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_.ok()) << "no X display; run under tests/env/with-xvfb";
        test::reset_hook_state();
        seen().clear();
        seen().escape_answer = false;
    }
    void TearDown() override {
        hook_->set_escape_wanted(false);
        test::reset_hook_state();
    }

    static void arm(const std::string& id, std::vector<std::string> modifiers = {}) {
        dictation::Hotkey hotkey;
        hotkey.id = id;
        hotkey.modifiers = std::move(modifiers);
        hotkey::arm_shortcut(hotkey);
    }

    // Types Escape (then a marker) and tells whether the hook offered it to the Escape callback, which
    // it does exactly while Escape is wanted.
    bool escape_offered() {
        int before = 0;
        {
            std::lock_guard lock(seen().mutex);
            before = seen().escapes_asked;
        }
        desktop_.tap(XK_Escape);
        desktop_.tap(XK_x);
        desktop_.presses_until(XK_x);
        std::lock_guard lock(seen().mutex);
        return seen().escapes_asked > before;
    }

    // Types Escape (then a marker) and tells whether it was kept from the window: once the hook's grab
    // is in place and the callback consumes it.
    bool escape_swallowed() {
        desktop_.tap(XK_Escape);
        desktop_.tap(XK_x);
        return desktop_.presses_until(XK_x).empty();
    }

    int escapes_asked() {
        std::lock_guard lock(seen().mutex);
        return seen().escapes_asked;
    }

    std::vector<bool> reports_after(std::size_t count) {
        EXPECT_TRUE(seen().wait([&] { return seen().reports.size() >= count; }))
            << "got " << seen().reports.size() << " of " << count << " reports";
        std::lock_guard lock(seen().mutex);
        return seen().reports;
    }

    static inline std::shared_ptr<platform::KeyboardHook> hook_;
    Desktop desktop_;
};

TEST_F(X11Hook, ReportsTheShortcutOnlyWithItsModifiers) {
    base::log::Capture logs;
    arm("F9", {"ctrl"});
    desktop_.tap(XK_F9);
    desktop_.press(XK_Shift_L);
    desktop_.press(XK_Control_L);
    desktop_.tap(XK_F9);
    desktop_.release(XK_Shift_L);
    desktop_.tap(XK_F9); // Ctrl still held
    desktop_.release(XK_Control_L);
    EXPECT_EQ(reports_after(2), (std::vector<bool>{true, false}));
    EXPECT_EQ(seen().threads, (std::vector<std::string>{"orvane-hotkey", "orvane-hotkey"}));
    base::log::flush(); // the hook's lines are written by the log's own thread
    EXPECT_EQ(logs.messages("orvane_desktop_lib::platform::linux"),
              (std::vector<std::string>{
                  "hotkey key down: held 0b0000, wants 0b0010, injected true",
                  "hotkey key passed through: modifiers did not match",
                  "hotkey key up: held 0b0000, wants 0b0010, injected true",
                  "hotkey key passed through: modifiers did not match",
                  "hotkey key down: held 0b0011, wants 0b0010, injected true",
                  "hotkey key passed through: modifiers did not match",
                  "hotkey key up: held 0b0011, wants 0b0010, injected true",
                  "hotkey key passed through: modifiers did not match",
                  "hotkey key down: held 0b0010, wants 0b0010, injected true",
                  "hotkey key up: held 0b0010, wants 0b0010, injected true",
              }));
    // The shortcut still reaches the focused window.
    desktop_.tap(XK_x);
    EXPECT_EQ(desktop_.presses_until(XK_x),
              (std::vector<KeySym>{XK_F9, XK_Shift_L, XK_Control_L, XK_F9, XK_F9}));
}

TEST_F(X11Hook, EveryModifierCountsInTheHeldMask) {
    arm("KeyA", {"ctrl", "alt", "shift", "meta"});
    for (KeySym sym : {XK_Control_R, XK_Shift_R, XK_Alt_L, XK_Super_R}) {
        desktop_.press(sym);
    }
    desktop_.tap(XK_a);
    for (KeySym sym : {XK_Control_R, XK_Shift_R, XK_Alt_L, XK_Super_R}) {
        desktop_.release(sym);
    }
    EXPECT_EQ(reports_after(2), (std::vector<bool>{true, false}));
}

TEST_F(X11Hook, ModifierKeysAloneAsTheShortcut) {
    arm("ControlRight");
    desktop_.tap(XK_Control_R);
    desktop_.tap(XK_Control_L);
    desktop_.press(XK_Shift_L);
    desktop_.tap(XK_Control_R); // with Shift: passes through
    desktop_.release(XK_Shift_L);
    desktop_.press(XK_Control_L);
    desktop_.tap(XK_Control_R); // Left Ctrl held: still Right Ctrl alone
    desktop_.release(XK_Control_L);
    EXPECT_EQ(reports_after(4), (std::vector<bool>{true, false, true, false}));
}

// Each key reaches the hook as the key table's virtual-key code: arming a row and typing its key must
// report it.
TEST_F(X11Hook, KeysMapToTheKeyTable) {
    struct Row {
        std::string code;
        KeySym sym;      // typed by its keysym...
        KeyCode raw = 0; // ...or, for keys the keymap names otherwise, by the evdev key code
        int taps = 1;    // lock keys are tapped twice to leave their lock as it was
    };
    const std::vector<Row> rows = {
        {"ControlLeft", XK_Control_L},
        {"ControlRight", XK_Control_R},
        {"ShiftLeft", XK_Shift_L},
        {"ShiftRight", XK_Shift_R},
        {"AltLeft", XK_Alt_L},
        {"AltRight", XK_Alt_R},
        {"MetaLeft", XK_Super_L},
        {"MetaRight", XK_Super_R},
        {"ContextMenu", XK_Menu},
        {"CapsLock", XK_Caps_Lock, 0, 2},
        {"NumLock", XK_Num_Lock, 0, 2},
        {"ScrollLock", XK_Scroll_Lock, 0, 2},
        {"Pause", XK_Pause},
        {"PrintScreen", XK_Print},
        {"F1", XK_F1},
        {"F12", XK_F12},
        {"F13", NoSymbol, 191},
        {"F24", NoSymbol, 202},
        {"Home", XK_Home},
        {"End", XK_End},
        {"PageUp", XK_Prior},
        {"PageDown", XK_Next},
        {"ArrowLeft", XK_Left},
        {"ArrowUp", XK_Up},
        {"ArrowRight", XK_Right},
        {"ArrowDown", XK_Down},
        {"Insert", XK_Insert},
        {"NumpadDivide", XK_KP_Divide},
        {"NumpadMultiply", XK_KP_Multiply},
        {"NumpadSubtract", XK_KP_Subtract},
        {"NumpadAdd", XK_KP_Add},
        {"NumpadDecimal", XK_KP_Decimal},
        {"Numpad0", XK_KP_0},
        {"Numpad7", XK_KP_7},
        {"KeyA", XK_a},
        {"KeyQ", XK_q},
        {"KeyZ", XK_z},
        {"Digit0", XK_0},
        {"Digit9", XK_9},
        {"Backquote", XK_grave},
        {"Minus", XK_minus},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"BracketRight", XK_bracketright},
        {"Backslash", XK_backslash},
        {"Semicolon", XK_semicolon},
        {"Quote", XK_apostrophe},
        {"Comma", XK_comma},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"Space", XK_space},
        {"Tab", XK_Tab},
        {"Enter", XK_Return},
        {"Backspace", XK_BackSpace},
        {"Delete", XK_Delete},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        seen().clear();
        arm(row.code);
        const KeyCode code = row.raw != 0 ? row.raw : desktop_.code(row.sym);
        ASSERT_NE(code, 0);
        for (int i = 0; i < row.taps; ++i) {
            desktop_.key(code, true);
            desktop_.key(code, false);
        }
        std::vector<bool> expected;
        for (int i = 0; i < row.taps; ++i) {
            expected.insert(expected.end(), {true, false});
        }
        EXPECT_EQ(reports_after(expected.size()), expected);
    }
}

TEST_F(X11Hook, EscapeIsTakenOnlyWhileItCanBeActedOn) {
    arm("F9", {"ctrl"});
    // Not wanted: Escape reaches the window and the callback is not asked.
    desktop_.tap(XK_Escape);
    desktop_.tap(XK_x);
    EXPECT_EQ(desktop_.presses_until(XK_x), std::vector<KeySym>{XK_Escape});

    hook_->set_escape_wanted(true);
    seen().escape_answer = true;
    ASSERT_TRUE(eventually([&] { return escape_swallowed(); }));
    seen().clear();
    desktop_.tap(XK_Escape);
    desktop_.tap(XK_x);
    EXPECT_EQ(desktop_.presses_until(XK_x), std::vector<KeySym>{}) << "a consumed Escape is swallowed";

    seen().escape_answer = false;
    desktop_.tap(XK_Escape);
    desktop_.tap(XK_x);
    EXPECT_EQ(desktop_.presses_until(XK_x), std::vector<KeySym>{XK_Escape})
        << "a declined Escape is replayed";
    {
        std::lock_guard lock(seen().mutex);
        EXPECT_EQ(seen().escapes_asked, 2);
    }

    hook_->set_escape_wanted(false);
    ASSERT_TRUE(eventually([&] { return !escape_offered(); }));
    seen().clear();
    seen().escape_answer = true;
    desktop_.tap(XK_Escape);
    desktop_.tap(XK_x);
    EXPECT_EQ(desktop_.presses_until(XK_x), std::vector<KeySym>{XK_Escape});
    std::lock_guard lock(seen().mutex);
    EXPECT_EQ(seen().escapes_asked, 0);
}

// Under openbox with its default configuration, which holds Alt+Escape (with every lock) on the root
// window: Escape is still taken with the combinations no one else holds, and acted on, unswallowed,
// with those it holds. A grab of every modifier at once would be refused whole.
TEST_F(X11Hook, EscapeBesideAWindowManagersOwnGrab) {
    struct Case {
        std::string label;
        std::vector<std::string> shortcut_modifiers; // of F9
        std::vector<KeySym> held;                    // while Escape is tapped
        std::vector<KeySym> locks;                   // switched on around it
        bool swallowed;                              // else it reaches the window manager or the window
    };
    const std::vector<Case> cases = {
        {"nothing held", {"alt"}, {}, {}, true},
        {"Caps Lock on", {"alt"}, {}, {XK_Caps_Lock}, true},
        {"Num Lock on", {"alt"}, {}, {XK_Num_Lock}, true},
        {"both locks on", {"alt"}, {}, {XK_Caps_Lock, XK_Num_Lock}, true},
        {"the shortcut's Alt held: openbox's", {"alt"}, {XK_Alt_L}, {}, false},
        {"Alt with Num Lock on: openbox's", {"alt"}, {XK_Alt_L}, {XK_Num_Lock}, false},
        {"the shortcut's Ctrl held", {"ctrl"}, {XK_Control_L}, {}, true},
        {"Ctrl with Caps Lock on", {"ctrl"}, {XK_Control_L}, {XK_Caps_Lock}, true},
        {"Shift, which no grab asks for", {"ctrl"}, {XK_Shift_L}, {}, false},
    };
    base::log::Capture logs;
    seen().escape_answer = true;
    ASSERT_TRUE(desktop_.open_other());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(desktop_.activate());
        arm("F9", c.shortcut_modifiers);
        hook_->set_escape_wanted(true);
        ASSERT_TRUE(eventually([&] { return escape_swallowed(); })) << "plain Escape is never taken";
        desktop_.drain();
        const int before = escapes_asked();

        for (KeySym lock : c.locks) {
            desktop_.tap(lock);
        }
        for (KeySym key : c.held) {
            desktop_.press(key);
        }
        desktop_.tap(XK_Escape);
        for (auto key = c.held.rbegin(); key != c.held.rend(); ++key) {
            desktop_.release(*key);
        }
        for (KeySym lock : c.locks) {
            desktop_.tap(lock);
        }
        EXPECT_TRUE(seen().wait([&] { return seen().escapes_asked > before; }, 2s))
            << "Escape was not acted on";
        if (c.held == std::vector<KeySym>{XK_Alt_L}) {
            // Alt+Escape went on to openbox, which lowers the window and gives the focus to the other.
            EXPECT_TRUE(eventually([&] { return !desktop_.focused(); }));
            desktop_.drain();
        } else {
            desktop_.tap(XK_x);
            const auto presses = desktop_.presses_until(XK_x);
            const bool reached = std::find(presses.begin(), presses.end(), XK_Escape) != presses.end();
            EXPECT_EQ(reached, !c.swallowed);
        }
        std::this_thread::sleep_for(100ms); // a second offer of the same key-down would come by now
        EXPECT_EQ(escapes_asked(), before + 1) << "each Escape key-down is offered once";
        hook_->set_escape_wanted(false);
    }
    const auto records = logs.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r.message.starts_with("another program holds Escape with the X modifiers 0x8");
    })) << "Alt is Mod1 (0x8) on this server";
}

TEST_F(X11Hook, RecordHotkeyGrabsTheKeyboardUntilTheChordIsUp) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvane-x11-hook-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("APPDATA", dir.c_str(), 1);
    test::HeadlessApp app;
    auto state = std::make_shared<dictation::AppState>();
    app.manage(state);
    dictation::Engine engine = test::make_engine(app, *state);

    desktop_.drain();
    std::promise<base::Result<std::optional<hotkey::HotkeyView>>> promise;
    auto answer = promise.get_future();
    base::asio::co_spawn(app.runtime().executor(), commands::record_hotkey(engine, nullptr),
                         [&promise](std::exception_ptr, base::Result<std::optional<hotkey::HotkeyView>> got) {
                             promise.set_value(std::move(got));
                         });
    ASSERT_TRUE(desktop_.wait_grab(true));
    desktop_.press(XK_Control_L);
    desktop_.press(XK_F9);
    ASSERT_EQ(answer.wait_for(test::EVENT_LIMIT), std::future_status::ready);
    auto got = answer.get();
    ASSERT_TRUE(got.has_value()) << got.error().chain();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->label, "Ctrl + F9");
    desktop_.release(XK_F9);
    desktop_.release(XK_Control_L);
    // The grab lasts until the chord's keys are up.
    ASSERT_TRUE(desktop_.wait_grab(false));

    // None of the captured keys reached the window; the new chord is the live shortcut.
    desktop_.press(XK_Control_L);
    desktop_.tap(XK_F9);
    desktop_.release(XK_Control_L);
    desktop_.tap(XK_x);
    EXPECT_EQ(desktop_.presses_until(XK_x), (std::vector<KeySym>{XK_Control_L, XK_F9}));
    EXPECT_EQ(reports_after(2), (std::vector<bool>{true, false}));
    EXPECT_EQ(state->settings.get().hotkey.id, "F9");

    ::unsetenv("APPDATA");
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// Run without a display (its own ctest entry unsets DISPLAY): the hook cannot be installed, and says why.
TEST(NoDisplay, InstallFails) {
    if (std::getenv("DISPLAY") != nullptr) {
        GTEST_SKIP() << "a display is set";
    }
    auto installed = hotkey::install_keyboard_hook([](bool) {}, [] { return false; });
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().chain(), "cannot open the X display \"\"");
}

} // namespace
