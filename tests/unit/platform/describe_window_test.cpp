/*
 * Checks the text that describes a window, its quoted and escaped title with handle and pid,
 * against fake windows, so no real desktop is needed.
 */
#include "platform/foreground.hpp"
#include "support/fake_desktop.hpp"

#include <gtest/gtest.h>

namespace {

TEST(DescribeWindow, WritesTheTitleQuotedWithTheHandleAndPid) {
    test::FakeWindows windows;
    windows.add(0x1a2b, {"Report.docx - Editor", 316});
    windows.add(0x10, {"", 0});

    EXPECT_EQ(platform::describe_window(windows, 0x1a2b), "\"Report.docx - Editor\" (hwnd 0x1a2b, pid 316)");
    EXPECT_EQ(platform::describe_window(windows, 0x10), "\"\" (hwnd 0x10, pid 0)");
    // Handle 0 stands for no window and gets its own wording, unlike a window whose title is
    // empty.
    EXPECT_EQ(platform::describe_window(windows, 0), "nothing (no foreground window)");
}

TEST(DescribeWindow, EscapesQuotesBackslashesAndControlCharacters) {
    struct Case {
        std::string title;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Users", "\"C:\\\\Users\""},
        {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
        {std::string("nul\0here", 8), "\"nul\\0here\""},
        {"bell\x07 del\x7f", "\"bell\\u{7} del\\u{7f}\""},
        {"next\xc2\x85line", "\"next\\u{85}line\""},
        {"Grüße — 日本 🎙", "\"Grüße — 日本 🎙\""},
        {"it's", "\"it's\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::quote_title(c.title), c.quoted) << c.title;
    }
}

} // namespace
