// The clipboard as the program uses it: text it puts there comes back exactly, and a clipboard in another
// program's hands (open there on Windows, owned there on X11) is read, then taken over.
#include "platform/clipboard.hpp"
#include "unit/platform/os_side.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Outside the basic plane (a stethoscope), with umlauts, a dash and a Windows line break.
const std::string CLINICAL_TEXT = "Größe 1,82 m — RR 120/80 \xF0\x9F\xA9\xBA\r\nNächste Zeile";

TEST(ClipboardContract, TextComesBackExactlyBeyondTheBasicPlane) {
    auto clipboard = platform::make_clipboard();
    ASSERT_TRUE(clipboard->set_text(CLINICAL_TEXT));
    auto read = clipboard->text();
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, CLINICAL_TEXT);
}

TEST(ClipboardContract, AnotherProgramsClipboardIsReadThenTakenOver) {
    // Shorter than the clipboard's patience with a program that holds it open.
    auto holder = os_side::hold_clipboard("Befund \xF0\x9F\xA9\xBA", 150ms);
    ASSERT_TRUE(holder);
    auto clipboard = platform::make_clipboard();
    auto theirs = clipboard->text();
    ASSERT_TRUE(theirs) << theirs.error().message();
    EXPECT_EQ(*theirs, "Befund \xF0\x9F\xA9\xBA");

    auto put = clipboard->set_text("Diktat");
    ASSERT_TRUE(put) << put.error().message();
    holder.reset();
    EXPECT_EQ(clipboard->text().value_or("none"), "Diktat");
}

} // namespace
