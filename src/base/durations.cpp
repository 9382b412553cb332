#include "base/durations.hpp"

#include <atomic>
#include <memory>

namespace base {

namespace {

// Process-wide so that tests can shorten every wait at once. Old tables are kept alive: a reader may
// still hold a reference while a test swaps them.
std::atomic<const Durations*>& current() {
    static std::atomic<const Durations*> value{new Durations()};
    return value;
}

} // namespace

const Durations& durations() { return *current().load(std::memory_order_acquire); }

void set_durations(const Durations& d) { current().store(new Durations(d), std::memory_order_release); }

} // namespace base
