// A restart ends the program's run and starts the program again with the arguments asked for, each
// reaching the new run as it was given, and never "--dictate".
#include "platform/windows/utf16.hpp"
#include "support/child_process_win.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

TEST(WindowsRestart, StartsTheProgramAgainWithTheArgumentsAsked) {
    const auto program = std::filesystem::path(platform::windows::to_utf16(ORVANE_RESTART_PROBE));
    const auto folder = std::filesystem::temp_directory_path() / L"orvane-restart-test";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto marker = folder / L"again.txt";

    const auto run =
        test::run_child(program.wstring(), {marker.wstring(), L"two words", L"--dictate", L"\"q\""});
    EXPECT_EQ(run.status, 0) << run.error_output;

    // The new run is on its own; it is done once its file is whole.
    std::string written;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(marker, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        written = text.str();
        if (written.size() >= 2 && written.ends_with("\"q\"\n")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(written, "two words\n\"q\"\n");
    std::filesystem::remove_all(folder);
}

} // namespace
