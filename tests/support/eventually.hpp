#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test {

// How long a test waits for something that must come before it gives up. Waits end as soon as it comes,
// so only a failing test waits this long; it is long enough for two heavy suites side by side on two busy
// cores, where work of a few milliseconds has taken more than five seconds.
inline constexpr std::chrono::milliseconds EVENT_LIMIT = std::chrono::seconds(30);

// Polls `done` every few milliseconds until it holds or `limit` passes; true when it held. For what
// detached threads and background tasks do in their own time.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = EVENT_LIMIT) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace test
