#pragma once

#include "base/clock.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace test {

// A clock whose time moves only when the test advances it. Threads that sleep on it wake when the
// virtual time reaches their deadline.
class VirtualClock final : public base::Clock {
  public:
    VirtualClock();

    time_point now() const override;
    // Blocks until the virtual time has reached now() + d.
    void sleep_for(duration d) const override;

    // Moves the time forward. Sleepers whose deadline has come are no longer counted as sleeping once
    // this returns, even before their threads run.
    void advance(duration d);

    // How long after the clock's start the time is now.
    duration elapsed() const;
    // Threads waiting in sleep_for.
    std::size_t sleepers() const;
    // The earliest deadline a thread waits for, or nothing when none waits.
    std::optional<time_point> next_deadline() const;

  private:
    struct Sleeper {
        time_point deadline;
        bool woken = false;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    const time_point start_;
    time_point now_;
    mutable std::list<Sleeper> sleeping_;
};

} // namespace test
