/*
 * Checks how presses and releases of the shortcut become taps, double taps and holds. The Tracker
 * fixture runs hotkey::GestureTracker on a virtual clock with its own thread starter, so each case
 * replays a timed list of actions and compares the gestures with their exact times. A press starts
 * a hold timer on its own thread; the fixture lets each timer fall asleep or end before it moves
 * the time. The last test uses the real clock and threads instead.
 */
#include "base/durations.hpp"
#include "base/log.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "support/eventually.hpp"
#include "support/thread_name.hpp"
#include "support/virtual_clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace std::chrono_literals;
using hotkey::Gesture;
using Ns = std::chrono::nanoseconds;

// The time takes part in the comparison, so a gesture reported at the wrong moment fails like a
// wrong gesture.
struct Seen {
    Gesture gesture;
    Ns at; // virtual time since the start
    bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print readable entries such as HoldStart@350000000ns.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
    return out << hotkey::gesture_name(seen.gesture) << "@" << seen.at.count() << "ns";
}

// A tracker on a virtual clock. Its hold timers run on threads of the fixture, which waits until each
// of them sleeps on the clock or has ended before the time moves on, so every run is the same.
class Tracker {
  public:
    explicit Tracker(std::uint64_t window_ms) {
        tracker_ = hotkey::build_tracker(
            window_ms, [this] { return busy.load(); },
            [this](Gesture g) {
                // The sink runs on a timer thread for HoldStart and on the calling thread for a
                // release, so the list needs the lock.
                std::lock_guard lock(mutex_);
                seen_.push_back({g, std::chrono::duration_cast<Ns>(clock_->elapsed())});
            },
            clock_,
            [this](std::string name, std::function<void()> body) -> base::Result<void> {
                // Stands in for a system that cannot start another thread; the tracker has to cope
                // with the error.
                if (fail_threads) {
                    return base::fail("no more threads");
                }
                names_.push_back(name);
                // Counted before the thread exists. Counting inside the thread would let settle()
                // return before a new timer had been noticed.
                ++started_;
                threads_.emplace_back([this, body = std::move(body)] {
                    body();
                    ++finished_;
                });
                return {};
            });
    }
    ~Tracker() {
        // A timer that is not yet asleep would set its deadline after the jump below and then
        // sleep on, and the join would hang.
        settle();
        clock_->advance(std::chrono::hours(1000)); // wakes every timer still asleep
        // The timer bodies use the members of this object, so they must end before the members go.
        // Destroying a joinable std::thread would also end the program.
        for (std::thread& t : threads_) {
            t.join();
        }
    }

    void press() { hotkey::track_key(tracker_, true); }
    void release() { hotkey::track_key(tracker_, false); }

    // Moves the virtual time to `at` since the start, stopping at each timer's deadline on the way so
    // that every timer due by then acts at its own time.
    void at(Ns at) {
        settle();
        // now minus elapsed is the clock's starting point, so `at` counts from the start and not
        // from the last step.
        const auto target = clock_->now() - clock_->elapsed() + at;
        // The same time twice is allowed, so several actions can happen at one instant.
        ASSERT_GE(target, clock_->now()) << "steps must go forward in time";
        // Jumping straight to the target would date a late timer wrongly. On the way from 0 to
        // 2000 ms a hold due at 350 ms must be seen at 350. The deadline is read again after each
        // stop, because a wake changes which one is next.
        for (auto next = clock_->next_deadline(); next && *next <= target; next = clock_->next_deadline()) {
            clock_->advance(*next - clock_->now());
            settle();
        }
        clock_->advance(target - clock_->now());
        settle();
    }

    std::vector<Seen> seen() {
        // A timer that has just woken may not have reported yet, so the list is copied only once
        // the timers are quiet.
        settle();
        std::lock_guard lock(mutex_);
        return seen_;
    }
    hotkey::GestureTracker& get() { return *tracker_; }
    const std::vector<std::string>& thread_names() const { return names_; }

    std::atomic<bool> busy{false};
    bool fail_threads = false;

  private:
    void settle() {
        // Real time, since the virtual clock stands still while this waits.
        const auto limit = std::chrono::steady_clock::now() + 5s;
        // A timer counts as started once and then as sleeping or finished. While it is running it
        // is neither, so the sum falls short until it has done its work.
        while (finished_.load() + clock_->sleepers() != started_.load()) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "a hold timer neither slept nor ended";
            std::this_thread::yield();
        }
    }

    std::shared_ptr<test::VirtualClock> clock_ = std::make_shared<test::VirtualClock>();
    std::shared_ptr<hotkey::GestureTracker> tracker_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::vector<std::thread> threads_;
    std::vector<std::string> names_;
    std::atomic<std::size_t> started_{0};
    std::atomic<std::size_t> finished_{0};
};

struct Press {};
struct Release {};
struct Busy {
    bool on;
};
// Changes the double-tap window in the middle of a case.
struct Window {
    std::uint64_t ms;
};
using Action = std::variant<Press, Release, Busy, Window>;

struct Step {
    Ns at;
    Action action;
};

struct Case {
    std::string name;
    std::uint64_t window_ms;
    std::vector<Step> steps;
    // Far enough past the last step for a pending hold timer to act, so an unwanted late hold is
    // seen too.
    Ns until; // the time run to after the steps
    std::vector<Seen> expected;
};

constexpr Ns ms(std::int64_t n) { return std::chrono::milliseconds(n); }

TEST(GestureTracker, StateTable) {
    // A tracker takes its hold time when it is built, so the defaults, with a hold of 350 ms, are
    // put back before the first one.
    base::set_durations(base::Durations{});
    // The window is inclusive and runs from press to press: a press at 400 ms pairs with one at 0,
    // a nanosecond later it is a new press whose hold starts 350 ms on. A timer answers only for
    // its own press: pressed at 0, released at 50 and pressed at 200, the hold starts at 550, not
    // when the first timer wakes at 350. A double tap, a hold and a tap while busy each clear the
    // remembered tap, so after a double tap at 100 the press at 200 starts a new pair.
    const std::vector<Case> cases = {
        {"a short press with nothing busy gives nothing",
         400,
         {{ms(0), Press{}}, {ms(200), Release{}}},
         ms(2000),
         {}},
        {"a second press 300 ms after the first is a double tap; its release gives nothing",
         400,
         {{ms(0), Press{}}, {ms(200), Release{}}, {ms(300), Press{}}, {ms(1000), Release{}}},
         ms(2000),
         {{Gesture::DoubleTap, ms(300)}}},
        {"a second press exactly at the window is a double tap",
         400,
         {{ms(0), Press{}}, {ms(100), Release{}}, {ms(400), Press{}}, {ms(450), Release{}}},
         ms(2000),
         {{Gesture::DoubleTap, ms(400)}}},
        {"one nanosecond after the window it is a new press",
         400,
         {{ms(0), Press{}}, {ms(100), Release{}}, {ms(400) + Ns(1), Press{}}},
         ms(2000),
         {{Gesture::HoldStart, ms(750) + Ns(1)}}},
        {"the window runs from press to press",
         400,
         {{ms(0), Press{}}, {ms(300), Release{}}, {ms(450), Press{}}, {ms(460), Release{}}},
         ms(2000),
         {}},
        {"a hold starts at 350 ms and ends at the release; repeats change nothing",
         400,
         {{ms(0), Press{}}, {ms(100), Press{}}, {ms(349), Press{}}, {ms(500), Press{}}, {ms(900), Release{}}},
         ms(2000),
         {{Gesture::HoldStart, ms(350)}, {Gesture::HoldEnd, ms(900)}}},
        {"a release at 349 ms beats the timer waking at 350 ms",
         400,
         {{ms(0), Press{}}, {ms(349), Release{}}},
         ms(2000),
         {}},
        {"released and pressed again before the first timer wakes: the new press's timer decides",
         100,
         {{ms(0), Press{}}, {ms(50), Release{}}, {ms(200), Press{}}},
         ms(2000),
         {{Gesture::HoldStart, ms(550)}}},
        {"released and pressed again just as the old timer wakes",
         0,
         {{ms(0), Press{}}, {ms(349), Release{}}, {ms(349), Press{}}},
         ms(2000),
         {{Gesture::HoldStart, ms(699)}}},
        {"a short press while busy is a tap, and clears the last tap",
         400,
         {{ms(0), Busy{true}},
          {ms(0), Press{}},
          {ms(100), Release{}},
          {ms(200), Press{}},
          {ms(250), Release{}}},
         ms(2000),
         {{Gesture::Tap, ms(100)}, {Gesture::Tap, ms(250)}}},
        {"a hold while busy is still reported",
         400,
         {{ms(0), Busy{true}}, {ms(0), Press{}}, {ms(500), Release{}}},
         ms(2000),
         {{Gesture::HoldStart, ms(350)}, {Gesture::HoldEnd, ms(500)}}},
        {"a tap after a double tap never pairs with the double tap",
         400,
         {{ms(0), Press{}},
          {ms(50), Release{}},
          {ms(100), Press{}},
          {ms(150), Release{}},
          {ms(200), Press{}},
          {ms(250), Release{}},
          {ms(300), Press{}},
          {ms(320), Release{}}},
         ms(2000),
         {{Gesture::DoubleTap, ms(100)}, {Gesture::DoubleTap, ms(300)}}},
        {"a press after a hold is no double tap",
         400,
         {{ms(0), Press{}}, {ms(360), Release{}}, {ms(400), Press{}}, {ms(410), Release{}}},
         ms(2000),
         {{Gesture::HoldStart, ms(350)}, {Gesture::HoldEnd, ms(360)}}},
        {"a narrower window set between the presses applies to the second",
         400,
         {{ms(0), Press{}},
          {ms(100), Release{}},
          {ms(150), Window{200}},
          {ms(300), Press{}},
          {ms(320), Release{}}},
         ms(2000),
         {}},
        {"a wider window set between the presses applies to the second",
         100,
         {{ms(0), Press{}},
          {ms(100), Release{}},
          {ms(150), Window{400}},
          {ms(300), Press{}},
          {ms(320), Release{}}},
         ms(2000),
         {{Gesture::DoubleTap, ms(300)}}},
        {"a zero window takes only a press at the same instant",
         0,
         {{ms(0), Press{}},
          {ms(0), Release{}},
          {ms(0), Press{}},
          {ms(10), Release{}},
          {ms(20), Press{}},
          {ms(30), Release{}}},
         ms(2000),
         {{Gesture::DoubleTap, ms(0)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tracker(c.window_ms);
        for (const Step& step : c.steps) {
            // Time moves before the action, so a timer due at the same instant as a step acts
            // first.
            tracker.at(step.at);
            if (std::holds_alternative<Press>(step.action)) {
                tracker.press();
            } else if (std::holds_alternative<Release>(step.action)) {
                tracker.release();
            } else if (const auto* busy = std::get_if<Busy>(&step.action)) {
                tracker.busy = busy->on;
            } else if (const auto* window = std::get_if<Window>(&step.action)) {
                tracker.get().set_double_tap_ms(window->ms);
            }
        }
        tracker.at(c.until);
        EXPECT_EQ(tracker.seen(), c.expected);
        // A case that ends in a press still has the key down, so its state must be something other
        // than Up.
        EXPECT_EQ(tracker.get().state() == hotkey::TrackerState::Up,
                  std::holds_alternative<Release>(c.steps.back().action));
    }
}

TEST(GestureTracker, StatesAlongTheWay) {
    Tracker tracker(400);
    EXPECT_EQ(tracker.get().state(), hotkey::TrackerState::Up);
    tracker.press();
    EXPECT_EQ(tracker.get().state(), hotkey::TrackerState::Undecided);
    tracker.at(ms(350));
    EXPECT_EQ(tracker.get().state(), hotkey::TrackerState::Holding);
    tracker.release();
    tracker.at(ms(400));
    // Exactly 400 ms after the first press, which would be within the window, but that press
    // became a hold and no longer counts as a first tap.
    tracker.press();
    EXPECT_EQ(tracker.get().state(), hotkey::TrackerState::Undecided);
    tracker.release();
    tracker.at(ms(500));
    // 100 ms after a short press, so this is the second tap.
    tracker.press();
    EXPECT_EQ(tracker.get().state(), hotkey::TrackerState::Latched);
    // Three presses but two timers: the second tap is decided at once and needs no hold timer.
    EXPECT_EQ(tracker.thread_names(), (std::vector<std::string>{"orvane-hold", "orvane-hold"}));
}

// The window comes from the account unchecked: no value may overflow the time arithmetic.
TEST(GestureTracker, AnyWindowIsSafe) {
    // The largest number of milliseconds that still fits a signed 64-bit count of nanoseconds:
    // 9,223,372,036,854.
    const std::uint64_t widest =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000;
    struct Case {
        std::uint64_t window;
        Ns second_press;
        bool double_tap;
    };
    // Windows above the widest would overflow when turned into nanoseconds, and the second row, 2
    // to the power of 63, would be negative as a signed number. They must act as very long
    // windows, so a press 100 hours later still pairs. The hour rows show that ordinary values
    // keep their exact limit.
    const std::vector<Case> cases = {
        {std::numeric_limits<std::uint64_t>::max(), std::chrono::hours(100), true},
        {std::numeric_limits<std::uint64_t>::max() / 2 + 1, std::chrono::hours(100), true},
        {widest + 1, std::chrono::hours(100), true},
        {widest, std::chrono::hours(100), true},
        {3'600'000, std::chrono::hours(1), true},
        {3'600'000, std::chrono::hours(1) + Ns(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        Tracker tracker(c.window);
        tracker.press();
        tracker.at(ms(10));
        tracker.release();
        tracker.at(c.second_press);
        tracker.press();
        EXPECT_EQ(tracker.get().state(),
                  c.double_tap ? hotkey::TrackerState::Latched : hotkey::TrackerState::Undecided);
    }
    // The longest possible gap is 775,807 ns more than the widest window and less than one
    // millisecond beyond it, so it falls inside the first window and outside the second.
    EXPECT_TRUE(hotkey::within_window(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()),
                                      widest + 1));
    EXPECT_FALSE(
        hotkey::within_window(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), widest));
}

TEST(GestureTracker, LogsPressesAndReleases) {
    base::log::Capture logs;
    Tracker tracker(400);
    tracker.press();
    tracker.at(ms(100));
    tracker.release();
    tracker.at(ms(200));
    tracker.press();
    // Set between the press and the release, so the log line shows that busy is asked at the
    // release.
    tracker.busy = true;
    tracker.release();
    EXPECT_EQ(logs.messages("orvane_desktop_lib::hotkey"),
              (std::vector<std::string>{
                  "hotkey press: second tap false", "hotkey release: was Undecided, recording false",
                  "hotkey press: second tap true", "hotkey release: was Latched, recording true"}));
}

TEST(GestureTracker, AHoldTimerThatCannotStartLeavesThePressToItsRelease) {
    base::log::Capture logs;
    Tracker tracker(400);
    tracker.fail_threads = true;
    tracker.busy = true;
    tracker.press();
    // Well past the hold time, yet the press stays undecided because no timer is there to turn it
    // into a hold.
    tracker.at(ms(1000));
    EXPECT_EQ(tracker.get().state(), hotkey::TrackerState::Undecided);
    tracker.release();
    // The release goes by the state and not by the length of the press, so even a second-long
    // press ends as a tap while busy.
    EXPECT_EQ(tracker.seen(), (std::vector<Seen>{{Gesture::Tap, ms(1000)}}));
    EXPECT_TRUE(logs.contains(spdlog::level::err, "orvane_desktop_lib::hotkey",
                              "could not arm the hold timer: no more threads"));
}

// The production thread starter and clock, for one real hold.
TEST(GestureTracker, RealTimersNameTheirThreads) {
    base::Durations quick;
    quick.hold = 20ms;
    // Has to precede build_tracker, which reads the hold time.
    base::set_durations(quick);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> seen;
    auto tracker = hotkey::build_tracker(
        400, [] { return false; },
        [&](Gesture g) {
            // Asked inside the sink, so it names the thread that delivers the gesture.
            const std::string name = test::current_thread_name();
            std::lock_guard lock(mutex);
            seen.push_back(std::string(hotkey::gesture_name(g)) + " on " + name);
            cv.notify_all();
        });
    // Put back at once, so that a failed assertion further down cannot leave the short hold to
    // other tests.
    base::set_durations(base::Durations{});
    EXPECT_EQ(tracker->hold(), 20ms);
    hotkey::track_key(tracker, true);
    std::unique_lock lock(mutex);
    // The timer may have fired before the lock was taken. The condition is checked before waiting,
    // so that early notice is not lost.
    ASSERT_TRUE(cv.wait_for(lock, test::EVENT_LIMIT, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"HoldStart on orvane-hold"});
    // The release below calls the sink on this thread, and the sink takes the same mutex; holding
    // it here would deadlock.
    lock.unlock();
    hotkey::track_key(tracker, false); // the sink runs on this thread for a release
    ASSERT_EQ(seen.size(), 2u);
    // Only the start is compared, because the name of the thread running the test is not fixed.
    EXPECT_EQ(seen[1].rfind("HoldEnd on ", 0), 0u);
}

} // namespace
