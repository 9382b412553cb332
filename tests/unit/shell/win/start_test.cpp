// The layer's start where WebView2 cannot run: the program says what is missing and where it comes
// from, on standard error and in a message box, and ends with a failure status.
#include "platform/windows/utf16.hpp"
#include "support/child_process_win.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <windows.h>

namespace {

const std::filesystem::path PROBE = std::filesystem::path(platform::windows::to_utf16(ORVANE_START_PROBE));

const std::string RUNTIME_MISSING =
    "could not start Orvane Desktop: the WebView2 runtime is not installed; install "
    "the Microsoft Edge WebView2 Runtime, from "
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// The program ends with status 1, the text on standard error and in one box.
void expect_runtime_missing(const std::filesystem::path& program) {
    ASSERT_TRUE(std::filesystem::exists(program.parent_path() / "WebView2Loader.dll"));
    const auto run = test::run_child(program.wstring(), {});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_output.find(RUNTIME_MISSING), std::string::npos) << run.error_output;
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], "Orvane\n" + RUNTIME_MISSING);
}

TEST(WindowsStart, WithoutTheWebView2Runtime) { expect_runtime_missing(PROBE); }

#ifdef ORVANE_DESKTOP_PROGRAM
const std::filesystem::path PROGRAM =
    std::filesystem::path(platform::windows::to_utf16(ORVANE_DESKTOP_PROGRAM));

TEST(WindowsStart, TheProgramWithoutTheWebView2Runtime) { expect_runtime_missing(PROGRAM); }

// A GUI program, which gets no console, with the C and C++ runtimes inside it: it imports none of the
// compiler's DLLs, which no Windows machine has.
TEST(WindowsStart, TheProgramIsAGuiProgramOnItsOwn) {
    std::ifstream in(PROGRAM, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 0x400u);
    std::uint32_t pe = 0;
    std::memcpy(&pe, image.data() + 0x3c, sizeof(pe));
    ASSERT_EQ(image.compare(pe, 4, std::string("PE\0\0", 4)), 0);
    // The optional header follows the 4-byte signature and the 20-byte file header; Subsystem is at 68.
    std::uint16_t subsystem = 0;
    std::memcpy(&subsystem, image.data() + pe + 24 + 68, sizeof(subsystem));
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    for (const char* dll : {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}) {
        EXPECT_EQ(image.find(dll), std::string::npos) << dll;
    }
}
#endif

TEST(WindowsStart, WithoutTheLoaderBesideTheProgram) {
    const auto folder = test::test_folder("orvane-start");
    std::filesystem::create_directories(folder);
    const auto copy = folder / PROBE.filename();
    std::filesystem::copy_file(PROBE, copy, std::filesystem::copy_options::overwrite_existing);
    const auto run = test::run_child(copy.wstring(), {});
    std::filesystem::remove_all(folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_output.find(
                  "could not start Orvane Desktop: WebView2Loader.dll is missing beside the program"),
              std::string::npos)
        << run.error_output;
    ASSERT_EQ(run.boxes.size(), 1u);
}

} // namespace
