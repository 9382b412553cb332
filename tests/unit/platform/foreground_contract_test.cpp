// The window in front, as a paste remembers and describes it, on the system's own desktop (Xvfb with a
// window manager; Wine's desktop on it).
#include "platform/foreground.hpp"
#include "platform/thread.hpp"
#include "support/eventually.hpp"
#include "unit/platform/os_side.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

TEST(Foreground, NamesTheWindowInFrontDescribesItAndBringsItBack) {
    auto windows = platform::make_foreground();
    const std::string title = "Report \"draft\" \xC3\xA9\\2";
    auto first = os_side::open_window(title);
    const auto handle = first->handle();
    ASSERT_TRUE(test::eventually([&] { return windows->foreground_window() == handle; }))
        << std::hex << windows->foreground_window() << " is in front, not " << handle;

    const auto info = windows->window_info(handle);
    EXPECT_EQ(info.title, title);
    EXPECT_EQ(info.pid, platform::process_id());
    EXPECT_EQ(info.class_name, first->class_name());
    EXPECT_EQ(platform::describe_window(*windows, handle),
              fmt::format("\"Report \\\"draft\\\" \xC3\xA9\\\\2\" (hwnd {:#x}, pid {})", handle,
                          platform::process_id()));

    auto second = os_side::open_window("Second");
    ASSERT_TRUE(test::eventually([&] { return windows->foreground_window() == second->handle(); }));
    EXPECT_TRUE(windows->raise(handle));
    EXPECT_TRUE(test::eventually([&] { return windows->foreground_window() == handle; }));

    // A closed window has nothing left to read.
    const auto gone = second->handle();
    second.reset();
    const auto after = windows->window_info(gone);
    EXPECT_EQ(after.title, "");
    EXPECT_EQ(after.pid, 0u);
}

} // namespace
