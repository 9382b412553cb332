/*
 * Keeps a virtual time and a list of sleepers under one mutex. A sleeping thread adds its deadline
 * and waits on the condition variable; advancing the time marks the sleepers that are due and
 * wakes them all to check their own mark.
 */
#include "support/virtual_clock.hpp"

namespace test {

// Far from the clock's zero, so that differences of instants never look like an unset time.
VirtualClock::VirtualClock() : start_(time_point{} + std::chrono::hours(24 * 365)), now_(start_) {}

VirtualClock::time_point VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualClock::sleep_for(duration d) const {
    std::unique_lock lock(mutex_);
    if (d <= duration::zero()) {
        return;
    }
    // A list keeps `me` valid while other threads add and remove their own entries.
    auto me = sleeping_.insert(sleeping_.end(), Sleeper{now_ + d});
    cv_.wait(lock, [&] { return me->woken; });
    sleeping_.erase(me);
}

void VirtualClock::advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    for (Sleeper& sleeper : sleeping_) {
        // With sleep_for(5s), an advance of 3s leaves the sleeper waiting and a further 2s marks
        // it, as a deadline equal to the time counts as reached.
        if (sleeper.deadline <= now_) {
            sleeper.woken = true;
        }
    }
    cv_.notify_all();
}

VirtualClock::duration VirtualClock::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_ - start_;
}

std::size_t VirtualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const Sleeper& sleeper : sleeping_) {
        count += sleeper.woken ? 0 : 1;
    }
    return count;
}

std::optional<VirtualClock::time_point> VirtualClock::next_deadline() const {
    std::lock_guard lock(mutex_);
    std::optional<time_point> next;
    for (const Sleeper& sleeper : sleeping_) {
        if (!sleeper.woken && (!next || sleeper.deadline < *next)) {
            next = sleeper.deadline;
        }
    }
    return next;
}

} // namespace test
