#include "hotkey/gesture_tracker.hpp"

#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/thread.hpp"

#include <chrono>
#include <limits>

namespace hotkey {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = base::log::logger("orvane_desktop_lib::hotkey");
    return logger;
}

// The time from one press to the next. By the system's times when both events carry one, since a hook
// thread that a busy machine starves reads a second tap late and the window runs between the user's
// presses. Unsigned subtraction reads the 32-bit counter across a wrap; presses read half its range
// (24.8 days) apart may lie any number of wraps apart, and the reads decide.
base::Clock::duration press_gap(const KeyTime& earlier, const KeyTime& later) {
    const auto read = later.read - earlier.read;
    constexpr std::chrono::milliseconds half_range{std::int64_t{1} << 31};
    if (earlier.time && later.time && read < half_range) {
        return std::chrono::milliseconds(static_cast<std::uint32_t>(*later.time - *earlier.time));
    }
    return read;
}

} // namespace

std::string_view gesture_name(Gesture gesture) {
    switch (gesture) {
    case Gesture::HoldStart:
        return "HoldStart";
    case Gesture::HoldEnd:
        return "HoldEnd";
    case Gesture::DoubleTap:
        return "DoubleTap";
    case Gesture::Tap:
        return "Tap";
    }
    return "?";
}

std::string_view state_name(TrackerState state) {
    switch (state) {
    case TrackerState::Up:
        return "Up";
    case TrackerState::Undecided:
        return "Undecided";
    case TrackerState::Holding:
        return "Holding";
    case TrackerState::Latched:
        return "Latched";
    }
    return "?";
}

bool within_window(base::Clock::duration elapsed, std::uint64_t window_ms) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    if (ns <= 0) {
        return true;
    }
    // The window comes from the account unchecked: one too wide for nanoseconds covers every elapsed time.
    constexpr std::uint64_t widest_ms =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1'000'000;
    if (window_ms > widest_ms) {
        return true;
    }
    return ns <= static_cast<std::int64_t>(window_ms) * 1'000'000;
}

GestureTracker::GestureTracker(std::uint64_t double_tap_ms,
                               BusyQuery busy,
                               Sink sink,
                               std::shared_ptr<const base::Clock> clock,
                               ThreadStarter start_thread)
    : busy_(std::move(busy)), sink_(std::move(sink)), double_tap_ms_(double_tap_ms),
      hold_(base::durations().hold), clock_(std::move(clock)), start_thread_(std::move(start_thread)) {}

TrackerState GestureTracker::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void GestureTracker::press(std::optional<std::uint32_t> time) {
    const KeyTime now{clock_->now(), time};
    std::unique_lock lock(mutex_);
    if (state_ != TrackerState::Up) {
        return; // an auto-repeat of a press already tracked
    }
    const bool second =
        last_tap_.has_value() && within_window(press_gap(*last_tap_, now), double_tap_ms_.load());
    log()->info("hotkey press: second tap {}", second);
    press_ = now;
    ++generation_;
    if (second) {
        last_tap_.reset();
        state_ = TrackerState::Latched;
        lock.unlock();
        sink_(Gesture::DoubleTap);
        return;
    }
    state_ = TrackerState::Undecided;
    const std::uint64_t generation = generation_;
    lock.unlock();
    // The hold runs from now, not from the system's time of the press: a timer due sooner for a press
    // read late would take a short press for a hold when its release, though in time, is still unread.
    auto started = start_thread_("orvane-hold", [tracker = shared_from_this(), generation, hold = hold_] {
        run_hold_timer(tracker, generation, hold);
    });
    if (!started) {
        log()->error("could not arm the hold timer: {}", started.error());
    }
}

void GestureTracker::release() {
    std::unique_lock lock(mutex_);
    const TrackerState previous = state_;
    state_ = TrackerState::Up;
    const auto pressed_at = press_;
    press_.reset();
    ++generation_;
    const bool busy = busy_ && busy_();
    log()->info("hotkey release: was {}, recording {}", state_name(previous), busy);
    std::optional<Gesture> gesture;
    switch (previous) {
    case TrackerState::Undecided:
        if (busy) {
            last_tap_.reset();
            gesture = Gesture::Tap;
        } else {
            last_tap_ = pressed_at; // the double-tap window runs from press to press
        }
        break;
    case TrackerState::Holding:
        last_tap_.reset();
        gesture = Gesture::HoldEnd;
        break;
    case TrackerState::Latched:
    case TrackerState::Up:
        last_tap_.reset();
        break;
    }
    lock.unlock();
    if (gesture) {
        sink_(*gesture);
    }
}

std::shared_ptr<GestureTracker> build_tracker(std::uint64_t double_tap_ms,
                                              GestureTracker::BusyQuery busy,
                                              GestureTracker::Sink sink,
                                              std::shared_ptr<const base::Clock> clock,
                                              ThreadStarter start_thread) {
    if (!start_thread) {
        start_thread = platform::spawn_detached;
    }
    return std::make_shared<GestureTracker>(double_tap_ms, std::move(busy), std::move(sink), std::move(clock),
                                            std::move(start_thread));
}

void track_key(const std::shared_ptr<GestureTracker>& tracker,
               bool pressed,
               std::optional<std::uint32_t> time) {
    if (pressed) {
        tracker->press(time);
    } else {
        tracker->release();
    }
}

void run_hold_timer(std::shared_ptr<GestureTracker> tracker,
                    std::uint64_t generation,
                    base::Clock::duration hold) {
    tracker->clock_->sleep_for(hold);
    {
        // The generation is compared under the lock: compared before it, a release and a new press in
        // between would let this timer report a hold for the new press.
        std::unique_lock lock(tracker->mutex_);
        if (tracker->generation_ != generation || tracker->state_ != TrackerState::Undecided) {
            return;
        }
        tracker->state_ = TrackerState::Holding;
        tracker->last_tap_.reset();
    }
    tracker->sink_(Gesture::HoldStart);
}

} // namespace hotkey
