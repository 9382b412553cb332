#include "base/durations.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace base {

namespace {

// Every table ever in force, kept alive and reachable: a reader may still hold a reference while a test
// swaps them, and a leak checker must not take the old ones for lost. Never destroyed, as threads may
// read durations while the process ends.
struct Tables {
    std::mutex mutex;
    std::vector<std::unique_ptr<const Durations>> kept;
    std::atomic<const Durations*> current{nullptr};

    Tables() { current.store(keep(Durations{}), std::memory_order_release); }

    const Durations* keep(const Durations& d) {
        const std::lock_guard lock(mutex);
        kept.push_back(std::make_unique<const Durations>(d));
        return kept.back().get();
    }
};

Tables& tables() {
    static auto* value = new Tables();
    return *value;
}

} // namespace

const Durations& durations() { return *tables().current.load(std::memory_order_acquire); }

void set_durations(const Durations& d) {
    Tables& all = tables();
    all.current.store(all.keep(d), std::memory_order_release);
}

} // namespace base
