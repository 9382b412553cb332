// A restart ends the program's run and starts the program again with the arguments asked for, each
// reaching the new run as it was given, and never "--dictate".
#include "platform/windows/utf16.hpp"
#include "support/child_process_win.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

TEST(WindowsRestart, StartsTheProgramAgainWithTheArgumentsAsked) {
    const auto program = std::filesystem::path(platform::windows::to_utf16(ORVANE_RESTART_PROBE));
    const auto folder = test::test_folder("orvane-restart");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto marker = folder / L"again.txt";

    const auto run =
        test::run_child(program.wstring(), {marker.wstring(), L"two words", L"--dictate", L"\"q\""});
    EXPECT_EQ(run.status, 0) << run.error_output;

    // The new run is on its own; it is done once its file is whole.
    std::string written;
    test::eventually(
        [&] {
            written = test::read_file(marker);
            return written.ends_with("\"q\"\n");
        },
        std::chrono::seconds(60));
    EXPECT_EQ(written, "two words\n\"q\"\n");
    std::filesystem::remove_all(folder);
}

} // namespace
