#pragma once

#include "base/clock.hpp"
#include "base/error.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hotkey {

enum class Gesture {
    HoldStart, // the key stayed down for the hold threshold after a press that was not a double tap
    HoldEnd,   // the key came up after a HoldStart
    DoubleTap, // the key went down again within the double-tap window of the previous short press
    Tap,       // a short press ended while a dictation was busy
};

enum class TrackerState {
    Up,        // the key is not down, or its press is not tracked
    Undecided, // down (not as a double tap); neither its release nor the hold timer has decided
    Holding,   // the hold timer reported HoldStart and the key is still down
    Latched,   // down as the second press of a double tap
};

// The names the lifecycle and the tracker log.
std::string_view gesture_name(Gesture gesture);
std::string_view state_name(TrackerState state);

// When a press of the shortcut happened.
struct KeyTime {
    base::Clock::time_point read;      // when the hook thread took the event, on the tracker's clock
    std::optional<std::uint32_t> time; // the system's time of the event (platform::HookKey::time)
};

// Starts a named thread; the seam through which tests watch the hold timers.
using ThreadStarter = std::function<base::Result<void>(std::string name, std::function<void()> body)>;

// Turns presses and releases of the shortcut into gestures. Built once by the set-up and shared by the
// key callback, every running hold timer and the application state.
class GestureTracker : public std::enable_shared_from_this<GestureTracker> {
  public:
    // True while a dictation is on the air or starting. Called with the tracker's lock held.
    using BusyQuery = std::function<bool()>;
    // Takes each gesture, always after the tracker's lock was released. It must only post.
    using Sink = std::function<void(Gesture)>;

    GestureTracker(std::uint64_t double_tap_ms,
                   BusyQuery busy,
                   Sink sink,
                   std::shared_ptr<const base::Clock> clock,
                   ThreadStarter start_thread);
    GestureTracker(const GestureTracker&) = delete;
    GestureTracker& operator=(const GestureTracker&) = delete;

    // The double-tap window; a change applies from the next press. Any thread.
    void set_double_tap_ms(std::uint64_t ms) { double_tap_ms_.store(ms); }
    std::uint64_t double_tap_ms() const { return double_tap_ms_.load(); }

    base::Clock::duration hold() const { return hold_; }
    TrackerState state() const;

  private:
    friend void track_key(const std::shared_ptr<GestureTracker>& tracker,
                          bool pressed,
                          std::optional<std::uint32_t> time);
    friend void run_hold_timer(std::shared_ptr<GestureTracker> tracker,
                               std::uint64_t generation,
                               base::Clock::duration hold);

    void press(std::optional<std::uint32_t> time);
    void release();

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::optional<KeyTime> press_;
    std::optional<KeyTime> last_tap_; // the press time of the last short press without a gesture
    TrackerState state_ = TrackerState::Up;
    // Raised at every press that finds the state Up and at every release; a hold timer acts only while
    // it still holds its press's value.
    std::uint64_t generation_ = 0;

    const BusyQuery busy_;
    const Sink sink_;
    std::atomic<std::uint64_t> double_tap_ms_;
    const base::Clock::duration hold_;
    const std::shared_ptr<const base::Clock> clock_;
    const ThreadStarter start_thread_;
};

// A tracker in state Up, with the hold threshold of base::durations() at this moment. The clock and the
// thread starter are seams for tests.
std::shared_ptr<GestureTracker> build_tracker(std::uint64_t double_tap_ms,
                                              GestureTracker::BusyQuery busy,
                                              GestureTracker::Sink sink,
                                              std::shared_ptr<const base::Clock> clock = base::steady_clock(),
                                              ThreadStarter start_thread = {});

// A press (true) or release (false) of the shortcut, with the system's time of the event when it carries
// one. The double-tap window runs between the system's times of two presses when both have one, else
// between when they were taken here; the hold threshold runs from when a press was taken here. Runs on
// the hook thread; it never waits, and starts a hold timer thread "orvane-hold" for a press that is not
// a double tap.
void track_key(const std::shared_ptr<GestureTracker>& tracker,
               bool pressed,
               std::optional<std::uint32_t> time = std::nullopt);

// The body of a hold timer thread: after `hold`, reports HoldStart when its press is still undecided.
void run_hold_timer(std::shared_ptr<GestureTracker> tracker,
                    std::uint64_t generation,
                    base::Clock::duration hold);

// Whether `elapsed` lies within a window of `window_ms` milliseconds (bound included). Exact to the
// nanosecond, and defined for every 64-bit window.
bool within_window(base::Clock::duration elapsed, std::uint64_t window_ms);

} // namespace hotkey
