// The layer's start where WebView2 cannot run: the program says what is missing and where it comes
// from, on standard error and in a message box, and ends with a failure status.
#include "platform/windows/utf16.hpp"
#include "support/child_process_win.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::filesystem::path PROBE = std::filesystem::path(platform::windows::to_utf16(ORVANE_START_PROBE));

TEST(WindowsStart, WithoutTheWebView2Runtime) {
    ASSERT_TRUE(std::filesystem::exists(PROBE.parent_path() / "WebView2Loader.dll"));
    const auto run = test::run_child(PROBE.wstring(), {});
    const std::string text =
        "could not start Orvane Desktop: the WebView2 runtime is not installed; install the "
        "Microsoft Edge WebView2 Runtime, from "
        "https://developer.microsoft.com/microsoft-edge/webview2/";
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_output.find(text), std::string::npos) << run.error_output;
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0], "Orvane\n" + text);
}

TEST(WindowsStart, WithoutTheLoaderBesideTheProgram) {
    const auto folder = std::filesystem::temp_directory_path() / L"orvane-start-test";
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
