#pragma once

#include "base/error.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The program's login item for the current user: one entry that starts an executable with fixed
// arguments when the user logs in. On Linux an XDG autostart entry "ai.orvane.desktop.desktop" in the
// autostart folder of $XDG_CONFIG_HOME (else ~/.config); on Windows a value under the user's Run key
// with its StartupApproved record. Calls block briefly on the file system or the registry; they run on
// the main thread.
class LoginItem {
  public:
    LoginItem() = default;
    virtual ~LoginItem() = default;
    LoginItem(const LoginItem&) = delete;
    LoginItem& operator=(const LoginItem&) = delete;

    // Writes the item afresh, naming the executable and arguments it was made with, and marks it
    // approved again when the user had switched it off.
    [[nodiscard]] virtual base::Result<void> enable() = 0;
    // Removes the item; an item that is not there is no failure.
    [[nodiscard]] virtual base::Result<void> disable() = 0;
    // True when the item is there and the user has not switched it off.
    [[nodiscard]] virtual base::Result<bool> is_enabled() = 0;
};

struct LoginItemSpec {
    std::string name;                   // "Orvane": the Run value's name, the entry's Name
    std::filesystem::path executable;   // the program to start
    std::vector<std::string> arguments; // {"--background"}
};

// The system's login item; fails when the facility cannot be set up here (no config folder).
[[nodiscard]] base::Result<std::unique_ptr<LoginItem>> make_login_item(LoginItemSpec plan);

// The executable of the running process.
[[nodiscard]] base::Result<std::filesystem::path> current_executable();

} // namespace platform
