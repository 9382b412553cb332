#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test {

// Polls `done` every few milliseconds until it holds or `limit` passes; true when it held. For what
// detached threads and background tasks do in their own time.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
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
