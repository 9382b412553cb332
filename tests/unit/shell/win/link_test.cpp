// The test build's link to the program's views: what the dictation test drives the program by. The
// probe's page is loaded, its calls reach the program's handler and are answered; an unknown command is
// refused as for any page.
#include "platform/windows/utf16.hpp"
#include "support/child_process_win.hpp"
#include "support/page_link_win.hpp"

#include <gtest/gtest.h>

#include <future>

#include <windows.h>

namespace {

TEST(WindowsPageLink, CallsReachTheProgramAsThePagesMakeThem) {
    auto link = test::PageLink::open();
    ASSERT_TRUE(link) << link.error().message();
    SetEnvironmentVariableW(L"ORVANE_PAGE_LINK", std::to_wstring((*link)->port()).c_str());
    const auto program = platform::windows::to_utf16(ORVANE_LINK_PROBE);
    auto run = std::async(std::launch::async, [&] { return test::run_child(program, {}); });

    const auto view = (*link)->view_showing("orvane://localhost/index.html");
    ASSERT_TRUE(view);
    auto echoed = (*link)->call(*view, "echo", {{"text", "two words"}});
    ASSERT_TRUE(echoed) << echoed.error().message();
    EXPECT_EQ(*echoed, (nlohmann::json{{"heard", "two words"}, {"from", "main"}}));
    auto unknown = (*link)->call(*view, "no_such_command");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message().find("Command no_such_command not found"), std::string::npos)
        << unknown.error().message();

    ASSERT_TRUE((*link)->call(*view, "quit"));
    const auto ended = run.get();
    EXPECT_EQ(ended.status, 3) << ended.error_output;
    SetEnvironmentVariableW(L"ORVANE_PAGE_LINK", nullptr);
}

} // namespace
