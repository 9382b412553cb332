// Synthesized keystrokes as the program's own keyboard hook sees them, through the system for real: the
// XInput 2 hook with XTest on Linux, the low-level hook with SendInput on Windows.
#include "hotkey/gesture_tracker.hpp"
#include "hotkey/hook_procedure.hpp"
#include "hotkey/shortcut.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/keystroke.hpp"
#include "state/settings.hpp"
#include "support/eventually.hpp"
#include "support/key_event_clock.hpp"
#include "support/thread_name.hpp"
#include "unit/hotkey/hotkey_state.hpp"
#include "unit/platform/os_side.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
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
    std::vector<std::optional<std::uint32_t>> times;
    std::vector<std::string> threads;
    std::shared_ptr<hotkey::GestureTracker> tracker;
    std::vector<hotkey::Gesture> gestures;
    // Run on the hook thread after each key has been through the program's hook procedure.
    std::function<void(const Key&)> after_key;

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
            [](bool pressed, std::optional<std::uint32_t> time) {
                std::shared_ptr<hotkey::GestureTracker> tracker;
                {
                    std::lock_guard lock(seen().mutex);
                    tracker = seen().tracker;
                }
                if (tracker) {
                    hotkey::track_key(tracker, pressed, time);
                }
            },
            [] { return false; });
        callbacks.on_key = [classify = std::move(callbacks.on_key)](const platform::HookKey& key) {
            std::function<void(const Key&)> after;
            {
                std::lock_guard lock(seen().mutex);
                seen().keys.push_back({key.vk, key.down, key.held});
                seen().injected.push_back(key.injected);
                seen().times.push_back(key.time);
                seen().threads.push_back(test::current_thread_name());
                after = seen().after_key;
                seen().cv.notify_all();
            }
            const bool kept = classify(key);
            if (after) {
                after({key.vk, key.down, key.held});
            }
            return kept;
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
        seen().times.clear();
        seen().threads.clear();
        seen().tracker.reset();
        seen().gestures.clear();
        seen().after_key = nullptr;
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

// The steady clock, read later by `lag` once the test sets it: as a hook thread that a busy machine
// starves takes the events it is handed.
class LateReads final : public base::Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now() + lag.load(); }
    void sleep_for(duration d) const override { std::this_thread::sleep_for(d); }

    std::atomic<duration> lag{duration::zero()};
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

// Each key event carries the system's time of it, from the clock the system stamps key events with.
TEST_F(Keyboard, EachKeyCarriesTheSystemsTimeOfIt) {
    const std::uint32_t before = test::key_event_clock();
    os_side::send_key(V, true);
    os_side::send_key(V, false);
    const std::uint32_t after = test::key_event_clock();
    ASSERT_EQ(keys_until_marker(), (std::vector<Key>{{V, true, 0}, {V, false, 0}}));
    std::lock_guard lock(seen().mutex);
    ASSERT_TRUE(seen().times[0].has_value() && seen().times[1].has_value()) << "a key carries no time";
    // Readings of the counter, which wraps, compare by how far each lies after `before`.
    const auto since_before = [&](std::uint32_t time) { return static_cast<std::uint32_t>(time - before); };
    EXPECT_LE(since_before(*seen().times[0]), since_before(*seen().times[1]));
    EXPECT_LE(since_before(*seen().times[1]), since_before(after))
        << "the keys were stamped " << *seen().times[0] << " and " << *seen().times[1] << ", sent between "
        << before << " and " << after;
}

TEST_F(Keyboard, TheShortcutsGesturesComeThroughTheRealHook) {
    dictation::Hotkey shortcut;
    shortcut.id = "ControlRight";
    hotkey::arm_shortcut(shortcut);
    // A double-tap window wider than the 150 ms between the taps below, which a loaded machine may send
    // later than asked: the taps are stamped when the system takes them.
    constexpr std::uint64_t window_ms = 2000;
    const auto clock = std::make_shared<LateReads>();
    const auto sink = [](hotkey::Gesture g) {
        std::lock_guard lock(seen().mutex);
        seen().gestures.push_back(g);
        seen().cv.notify_all();
    };
    {
        std::lock_guard lock(seen().mutex);
        seen().tracker = hotkey::build_tracker(
            window_ms, [] { return false; }, sink);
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

    // The second tap is read later than the window after the first, however soon it comes: the double
    // tap stands on the times the system gave the taps.
    {
        std::lock_guard lock(seen().mutex);
        seen().tracker = hotkey::build_tracker(
            window_ms, [] { return false; }, sink, clock);
        seen().after_key = [clock, lag = std::chrono::milliseconds(window_ms) + 1s](const Key& key) {
            if (key.vk == RIGHT_CONTROL && !key.down) {
                clock->lag = lag;
            }
        };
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
