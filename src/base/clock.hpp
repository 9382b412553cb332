#pragma once

#include <chrono>
#include <memory>

namespace base {

// Monotonic time behind a seam, so that timing logic can run in virtual time in tests.
class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Blocks the calling thread for the duration.
    virtual void sleep_for(duration d) const = 0;
};

// The real steady clock; lives for the whole process.
std::shared_ptr<const Clock> steady_clock();

} // namespace base
