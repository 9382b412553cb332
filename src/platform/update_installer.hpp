#pragma once

#include "base/error.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

struct InstallError {
    base::Error error;
    bool permission_denied = false; // the system refused us the right to write or to start the installer
};

// An update package written to the disk as it downloads, in the place its installer takes it from. The
// installer that staged it owns it; dropped without an install, it is removed. One task uses it at a time;
// every call blocks on the file system.
class StagedPackage {
  public:
    StagedPackage() = default;
    virtual ~StagedPackage() = default;
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;

    // Appends the next piece of the download.
    [[nodiscard]] virtual tl::expected<void, InstallError> write(std::string_view piece) = 0;
    // Ends the writing: what was written is on the disk, and nothing more is written.
    [[nodiscard]] virtual tl::expected<void, InstallError> finish() = 0;
    // After `finish`, hands the file's bytes to `piece` from its start, in order, through the handle the
    // install goes on with: what the caller checks is what is installed.
    [[nodiscard]] virtual tl::expected<void, InstallError>
    read(const std::function<void(std::string_view piece)>& piece) = 0;
};

// Puts a verified update package in place. Runs on the caller's thread and blocks on the file system.
class UpdateInstaller {
  public:
    UpdateInstaller() = default;
    virtual ~UpdateInstaller() = default;
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    // A new, empty package file that no one else can have placed or changed.
    // Linux: beside the executable it is to replace, readable and writable by its owner alone.
    // Windows: under a random name, in a new folder of the user's temporary folder that only this user
    // may change.
    [[nodiscard]] virtual tl::expected<std::unique_ptr<StagedPackage>, InstallError> stage() = 0;

    // Installs a finished package that this installer staged and the caller checked.
    // Linux: the package is the program's next executable. It takes the old one's mode, executable at
    // least by its owner, and is renamed over it in one step, so the old file stays whole on any failure;
    // the call then returns and the caller restarts the program.
    // Windows: the package is an installer, held open against writers until it is started in passive mode
    // (progress shown, no questions); the program's own files are renamed aside and copied back first, so
    // that the installer may replace them while this process ends; once the installer has the package,
    // the process ends: the call returns only with an error.
    [[nodiscard]] virtual tl::expected<void, InstallError> install(StagedPackage& package) = 0;
};

// Removes what installs of earlier runs left behind. Linux: the packages staged beside `executable` (empty:
// the running program's own) by processes that have ended, which a run ended mid-download leaves there.
// Windows: the installer's folders in the temporary folder, which the process cannot remove as it ends for
// the installer, and the program's files it set aside in the program's folder for the installer to
// replace; one still in use stays; `executable` is not used. Call it once at start-up, off the main
// thread's hot path: it blocks on the file system.
void remove_stale_update_packages(std::filesystem::path executable = {});

// True where the system asks the user for the right to install (Windows' elevation prompt); false where
// a refusal is final (Linux: the program's folder is not writable by this user).
bool update_install_prompts();

// `executable`: the program file a package replaces (Linux); empty for the running program's own. The
// Windows installer ignores it.
std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path executable = {});

} // namespace platform
