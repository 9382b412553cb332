/*
 * Starts detached, named threads and keeps one process-wide count of them. A spawn first looks its
 * name up in the refused set, then raises the count, then starts the thread; the count falls again
 * when the body is done or the start failed.
 */
#include "audio/thread.hpp"

#include "base/guarded.hpp"
#include "platform/thread.hpp"

#include <atomic>
#include <cerrno>
#include <set>
#include <system_error>

namespace audio {

namespace {

std::atomic<std::size_t>& running() {
    static std::atomic<std::size_t> count{0};
    return count;
}

// Process-wide so that a test can make one thread's spawn fail deep inside the code under test.
base::Guarded<std::set<std::string, std::less<>>>& refused() {
    static base::Guarded<std::set<std::string, std::less<>>> names;
    return names;
}

} // namespace

base::Result<void> spawn_function(std::string_view name, std::function<void()> body) {
    if (refused().with([&](const auto& names) { return names.contains(name); })) {
        return base::fail(std::system_error(EAGAIN, std::generic_category()).what());
    }
    // Counted before the start: a short body could otherwise finish first and take the unsigned
    // count below zero.
    running().fetch_add(1);
    auto spawned = platform::spawn_detached(std::string(name), [body = std::move(body)]() mutable {
        body();
        // Destroys the captures now; left to the lambda's own end, they would outlive the count.
        body = nullptr;
        running().fetch_sub(1);
    });
    if (!spawned) {
        running().fetch_sub(1);
    }
    return spawned;
}

std::size_t running_threads() { return running().load(); }

namespace testing {

void refuse_threads(std::string name) {
    refused().with([&](auto& names) { names.insert(std::move(name)); });
}

void allow_all_threads() {
    refused().with([](auto& names) { names.clear(); });
}

} // namespace testing

} // namespace audio
