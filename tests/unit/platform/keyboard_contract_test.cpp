// Synthesized keystrokes as the program's own keyboard hook sees them, through the system for real: the
// XInput 2 hook with XTest on Linux, the low-level hook with SendInput on Windows.
#include "hotkey/gesture_tracker.hpp"
#include "hotkey/hook_procedure.hpp"
#include "hotkey/shortcut.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/keystroke.hpp"
#include "state/settings.hpp"
#include "support/eventually.hpp"
#include "support/thread_name.hpp"
#include "unit/hotkey/hotkey_state.hpp"
#include "unit/platform/os_side.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t RIGHT_CONTROL = 0xA3;
constexpr std::uint32_t INSERT = 0x2D;
constexpr std::uint32_t V = 0x56;
constexpr std::uint32_t F12 = 0x7B; // the marker that ends a run of keys

struct Key {
    std::uint32_t vk;
    bool down;
    std::uint8_t held;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Key& key) {
    return out << "{0x" << std::hex << key.vk << std::dec << (key.down ? " down" : " up") << " held "
               << int(key.held) << "}";
}

// What reached the hook. The hook is one per process, so every test talks to this one record.
struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Key> keys;
    std::vector<bool> injected;
    std::vector<std::string> threads;
    std::shared_ptr<hotkey::GestureTracker> tracker;
    std::vector<hotkey::Gesture> gestures;

    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, test::EVENT_LIMIT, done);
    }
};

Seen& seen() {
    static Seen value;
    return value;
}

class Keyboard : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto callbacks = hotkey::hook_callbacks(
            [](bool pressed) {
                std::shared_ptr<hotkey::GestureTracker> tracker;
                {
                    std::lock_guard lock(seen().mutex);
                    tracker = seen().tracker;
                }
                if (tracker) {
                    hotkey::track_key(tracker, pressed);
                }
            },
            [] { return false; });
        callbacks.on_key = [classify = std::move(callbacks.on_key)](const platform::HookKey& key) {
            {
                std::lock_guard lock(seen().mutex);
                seen().keys.push_back({key.vk, key.down, key.held});
                seen().injected.push_back(key.injected);
                seen().threads.push_back(test::current_thread_name());
                seen().cv.notify_all();
            }
            return classify(key);
        };
        auto installed = platform::make_keyboard_hook(std::move(callbacks));
        ASSERT_TRUE(installed) << installed.error().chain();
        hook_ = *installed;
        // Keys typed the moment the hook is made.
        os_side::send_key(V, true);
        os_side::send_key(V, false);
        first_seen_ = keys_until_marker();
    }

    void SetUp() override {
        test::reset_hook_state();
        std::lock_guard lock(seen().mutex);
        seen().keys.clear();
        seen().injected.clear();
        seen().threads.clear();
        seen().tracker.reset();
        seen().gestures.clear();
    }

    // The keys the hook saw up to the marker's key-down (not included), which the caller typed last: the
    // system delivers in order, so everything before it has arrived.
    static std::vector<Key> keys_until_marker() {
        os_side::send_key(F12, true);
        os_side::send_key(F12, false);
        EXPECT_TRUE(seen().wait([] {
            for (const Key& key : seen().keys) {
                if (key.vk == F12 && !key.down) {
                    return true;
                }
            }
            return false;
        })) << "the marker never reached the hook";
        std::lock_guard lock(seen().mutex);
        std::vector<Key> out;
        for (const Key& key : seen().keys) {
            if (key.vk == F12) {
                break;
            }
            out.push_back(key);
        }
        return out;
    }

    static inline std::shared_ptr<platform::KeyboardHook> hook_;
    static inline std::vector<Key> first_seen_;
};

struct PasteCase {
    platform::PasteKey key;
    std::vector<Key> seen;
};

// The held mask is the modifiers down before each event, so a modifier's own key-up still counts it.
TEST_F(Keyboard, EachPasteKeystrokeReachesTheHookWithItsModifiers) {
    const std::uint32_t CONTROL = os_side::synthesized_control();
    const std::uint32_t SHIFT = os_side::synthesized_shift();
    const PasteCase cases[] = {
        {platform::PasteKey::CtrlV, {{CONTROL, true, 0}, {V, true, 2}, {V, false, 2}, {CONTROL, false, 2}}},
        {platform::PasteKey::CtrlShiftV,
         {{CONTROL, true, 0},
          {SHIFT, true, 2},
          {V, true, 3},
          {V, false, 3},
          {SHIFT, false, 3},
          {CONTROL, false, 2}}},
        {platform::PasteKey::ShiftInsert,
         {{SHIFT, true, 0}, {INSERT, true, 1}, {INSERT, false, 1}, {SHIFT, false, 1}}},
    };
    auto keystroke = platform::make_keystroke();
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::paste_key_name(c.key));
        SetUp();
        EXPECT_EQ(keystroke->send_paste(c.key), platform::paste_inputs(c.key));
        EXPECT_EQ(keys_until_marker(), c.seen);
        std::lock_guard lock(seen().mutex);
        for (std::size_t i = 0; i < c.seen.size() && i < seen().injected.size(); ++i) {
            EXPECT_TRUE(seen().injected[i]) << "event " << i << " was not marked as synthesized";
            EXPECT_EQ(seen().threads[i], "orvane-hotkey");
        }
    }
}

TEST_F(Keyboard, TheShortcutsGesturesComeThroughTheRealHook) {
    dictation::Hotkey shortcut;
    shortcut.id = "ControlRight";
    hotkey::arm_shortcut(shortcut);
    {
        std::lock_guard lock(seen().mutex);
        // A double-tap window far wider than the 150 ms between the taps below, which a loaded machine
        // may send much later than asked.
        seen().tracker = hotkey::build_tracker(
            2000, [] { return false; },
            [](hotkey::Gesture g) {
                std::lock_guard lock(seen().mutex);
                seen().gestures.push_back(g);
                seen().cv.notify_all();
            });
    }
    using G = hotkey::Gesture;
    os_side::send_key(RIGHT_CONTROL, true);
    // Held until the hold timer has fired, however late a loaded machine runs it.
    ASSERT_TRUE(seen().wait([] { return !seen().gestures.empty(); }));
    os_side::send_key(RIGHT_CONTROL, false);
    ASSERT_TRUE(seen().wait([] { return seen().gestures.size() >= 2; }));
    {
        std::lock_guard lock(seen().mutex);
        EXPECT_EQ(seen().gestures, (std::vector<G>{G::HoldStart, G::HoldEnd}));
        seen().gestures.clear();
    }

    const auto first = std::chrono::steady_clock::now();
    os_side::send_key(RIGHT_CONTROL, true);
    os_side::send_key(RIGHT_CONTROL, false);
    std::this_thread::sleep_until(first + 150ms);
    os_side::send_key(RIGHT_CONTROL, true);
    os_side::send_key(RIGHT_CONTROL, false);
    ASSERT_TRUE(seen().wait([] { return !seen().gestures.empty(); }));
    std::lock_guard lock(seen().mutex);
    EXPECT_EQ(seen().gestures, std::vector<G>{G::DoubleTap});
}

// The hook is in place once it is made: keys typed right after are seen.
TEST_F(Keyboard, TheHookSeesKeysTypedTheMomentItIsMade) {
    EXPECT_EQ(first_seen_, (std::vector<Key>{{V, true, 0}, {V, false, 0}}));
}

} // namespace
