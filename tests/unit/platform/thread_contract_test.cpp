// The program's threads carry their names where the system keeps them.
#include "platform/thread.hpp"
#include "support/eventually.hpp"
#include "support/thread_name.hpp"
#include "unit/platform/os_side.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

std::string name_seen_by(std::string name) {
    // Shared with the thread, which may still run after a wait that gave up on it.
    auto seen = std::make_shared<std::promise<std::string>>();
    auto future = seen->get_future();
    auto started =
        platform::spawn_detached(std::move(name), [seen] { seen->set_value(test::current_thread_name()); });
    EXPECT_TRUE(started);
    return future.wait_for(test::EVENT_LIMIT) == std::future_status::ready ? future.get() : "(never ran)";
}

TEST(Threads, CarryTheirNames) {
    for (const std::string name : {"orvane-hotkey", "orvane-warm-reaper", "orvane-\xC3\xA9"}) {
        EXPECT_EQ(name_seen_by(name), test::shown_thread_name(name));
    }
}

} // namespace
