#pragma once

#include "base/error.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace platform {

struct InstallError {
    base::Error error;
    bool permission_denied = false; // the system refused us the right to write or to start the installer
};

// Puts a verified update package in place. Runs on the caller's thread and blocks on the file system.
class UpdateInstaller {
  public:
    UpdateInstaller() = default;
    virtual ~UpdateInstaller() = default;
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    // Linux: the package is the program's next executable. It is written beside the current one, made
    // executable and renamed over it in one step, so the old file stays whole on any failure; the call
    // then returns and the caller restarts the program.
    // Windows: the package is an installer. It is written under a random name into a new folder of the
    // user's temporary folder that only this user may change, held open against writers and read back,
    // and started in passive mode (progress shown, no questions); once the installer has it, the process
    // ends: the call returns only with an error.
    [[nodiscard]] virtual tl::expected<void, InstallError> install(std::string_view package) = 0;
};

// Removes what installs of earlier runs left behind (Windows: the installer's folders in the temporary
// folder, which the process cannot remove as it ends for the installer; one still in use stays).
// Nothing to do on Linux. Call it once at start-up, off the main thread's hot path.
void remove_stale_update_packages();

// True where the system asks the user for the right to install (Windows' elevation prompt); false where
// a refusal is final (Linux: the program's folder is not writable by this user).
bool update_install_prompts();

// `executable`: the program file a package replaces (Linux); empty for the running program's own. The
// Windows installer ignores it.
std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path executable = {});

} // namespace platform
