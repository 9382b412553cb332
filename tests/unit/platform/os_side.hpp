#pragma once

#include "platform/foreground.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the platform suite needs to see of the system from outside the interface under test, and the
// other programs it needs beside it, in each system's own terms. One file per system implements it.
namespace os_side {

// The program and arguments the system will start at login for the login item of this name; nothing
// when there is no such item.
std::optional<std::vector<std::string>> login_command(const std::string& name);

// Whether renaming over a file that another process holds open succeeds (POSIX), rather than waiting for
// that process to let go (Windows).
bool renames_over_open_files();

// Another process of this test program that holds something for as long as it lives: a file open
// without leave to delete or rename it, or the clipboard open (Windows) or owned with text of its own
// (X11). It has taken hold when the call returns; it lets go after `hold` or when destroyed, whichever
// comes first, and is then waited for.
class Holder {
  public:
    virtual ~Holder() = default;
    Holder() = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
};
std::unique_ptr<Holder> hold_file(const std::filesystem::path& path, std::chrono::milliseconds hold);
std::unique_ptr<Holder> hold_clipboard(const std::string& text, std::chrono::milliseconds hold);

// What the interfaces under test need running in this process, kept for the suite's run: on Linux Qt's
// application, whose clipboard the program's is.
std::shared_ptr<void> start_suite(int& argc, char** argv);

// The child side of a Holder: true when the arguments ask this process to hold something (it then has
// done so and let go), false when they are the test's own.
bool run_holder(int argc, char** argv, int& exit_code);

// A top-level window of the test's own with this title, shown and given the focus, closed when the
// object goes.
class TestWindow {
  public:
    virtual ~TestWindow() = default;
    TestWindow() = default;
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    virtual platform::WindowHandle handle() const = 0;
    // The name the system knows the window's kind by (its window class; X11's WM_CLASS class).
    virtual std::string class_name() const = 0;
};
std::unique_ptr<TestWindow> open_window(const std::string& title);

// The code the keyboard hook reports for a paste keystroke's Ctrl and Shift: the left-hand keys' on X11,
// whose XTest types those keys; on Windows what SendInput was given, the codes for either hand.
std::uint32_t synthesized_control();
std::uint32_t synthesized_shift();

// Types one key as a user would, by its Windows virtual-key code.
void send_key(std::uint32_t vk, bool down);

} // namespace os_side
