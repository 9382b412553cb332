/*
 * Supplies one real clock for the whole process: a stateless object, built on the first call and
 * then shared, that reads and sleeps through the standard library.
 */
#include "base/clock.hpp"

#include <thread>

namespace base {

namespace {

class SteadyClock final : public Clock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) const override { std::this_thread::sleep_for(d); }
};

} // namespace

std::shared_ptr<const Clock> steady_clock() {
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

} // namespace base
