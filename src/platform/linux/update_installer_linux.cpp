/*
 * Replaces the program's executable on disk: the new bytes are staged in a file beside it, which
 * then takes its place. A package goes through stage(), write() as often as needed, finish(),
 * optionally read(), and install(). The finished_ flag keeps that order: nothing is added after
 * finish(), and nothing is read or installed before it. Failures of the staged file come back
 * through refused() as an InstallError that names the target. Apart from that path,
 * remove_stale_update_packages() clears staged files whose process has ended.
 */
#include "base/log.hpp"
#include "platform/linux/replacement_file.hpp"
#include "platform/login_item.hpp"
#include "platform/thread.hpp"
#include "platform/update_installer.hpp"

#include <cerrno>
#include <limits>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Carries permission_denied over beside the message, so a caller can tell a lack of permission
// from other failures without parsing the text.
tl::unexpected<InstallError> refused(const std::filesystem::path& target, ReplaceError error) {
    return tl::unexpected(
        InstallError{base::Error(fmt::format("could not replace {}: {}", target.string(), error.error)),
                     error.permission_denied});
}

// The next executable, written beside the one it replaces so that the install is a rename.
class StagedExecutable final : public StagedPackage {
  public:
    StagedExecutable(std::filesystem::path target, linux::ReplacementFile file)
        : target_(std::move(target)), file_(std::move(file)) {}

    tl::expected<void, InstallError> write(std::string_view piece) override {
        if (finished_) {
            return tl::unexpected(InstallError{base::Error("the update package was already written")});
        }
        if (auto written = file_->write(piece); !written) {
            return refused(target_, std::move(written.error()));
        }
        return {};
    }
    tl::expected<void, InstallError> finish() override {
        // The flag is set only once the flush has succeeded, so after a failed flush the package
        // can be neither read nor installed.
        if (auto flushed = file_->flush(); !flushed) {
            return refused(target_, std::move(flushed.error()));
        }
        finished_ = true;
        return {};
    }
    tl::expected<void, InstallError> read(const std::function<void(std::string_view piece)>& piece) override {
        if (!finished_ || !file_) {
            return tl::unexpected(InstallError{base::Error("the update package is not finished")});
        }
        if (auto done = file_->read(piece); !done) {
            return refused(target_, std::move(done.error()));
        }
        return {};
    }

    // The file goes in the executable's place once; then there is nothing left to remove.
    tl::expected<void, InstallError> install() {
        if (!finished_ || !file_) {
            return tl::unexpected(InstallError{base::Error("the update package is not finished")});
        }
        // The result is held while file_ is let go, so the file is released on success and on
        // failure alike. A later install() or read() then finds no file and is refused, even if
        // the commit failed: another try needs a new stage().
        auto committed = file_->commit({.owner_executable = true});
        file_.reset();
        if (!committed) {
            return refused(target_, std::move(committed.error()));
        }
        return {};
    }

  private:
    std::filesystem::path target_;
    std::optional<linux::ReplacementFile> file_;
    bool finished_ = false;
};

class ExecutableReplacer final : public UpdateInstaller {
  public:
    explicit ExecutableReplacer(std::filesystem::path executable) : executable_(std::move(executable)) {}

    tl::expected<std::unique_ptr<StagedPackage>, InstallError> stage() override {
        std::filesystem::path target = executable_;
        // An empty path means the running executable, looked up at each stage() and not at
        // construction.
        if (target.empty()) {
            auto running = current_executable();
            if (!running) {
                return tl::unexpected(InstallError{running.error()});
            }
            target = *running;
        }
        auto file = linux::ReplacementFile::create(target);
        if (!file) {
            return refused(target, std::move(file.error()));
        }
        return std::make_unique<StagedExecutable>(target, std::move(*file));
    }

    tl::expected<void, InstallError> install(StagedPackage& package) override {
        // Only a package of this file's own type can be committed. It goes to the target it was
        // staged for, since executable_ is not consulted again here.
        auto* staged = dynamic_cast<StagedExecutable*>(&package);
        if (staged == nullptr) {
            return tl::unexpected(InstallError{base::Error("the update package was staged elsewhere")});
        }
        return staged->install();
    }

  private:
    std::filesystem::path executable_;
};

} // namespace

// A run that ended mid-download (by `_Exit`, a crash, a power cut) left its staged package beside the
// executable: it goes when the process named in its name is gone. One of a process still running, or of
// one we may not ask about, stays; so does anything that is not a plain file of this user's.
void remove_stale_update_packages(std::filesystem::path executable) {
    if (executable.empty()) {
        auto running = current_executable();
        if (!running) {
            return;
        }
        executable = std::move(*running);
    }
    const std::string target = executable.filename().string();
    const auto own = process_id();
    int removed = 0;
    std::error_code ec;
    // With `ec` passed, a folder that cannot be opened gives a loop with no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), ec)) {
        const std::string path = entry.path().string();
        const auto maker = linux::ReplacementFile::maker(target, entry.path().filename().string());
        // The range check must come before the cast to pid_t: 4294967295 would turn into -1, and
        // kill() takes negative values as groups of processes, not as one process.
        if (!maker || *maker == own ||
            *maker > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) {
            continue;
        }
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // it gone; EPERM means it runs under another user, so its file stays. A number since taken
        // by a new process also keeps the file.
        if (::kill(static_cast<pid_t>(*maker), 0) == 0 || errno != ESRCH) {
            continue;
        }
        // lstat judges the entry itself, so a symbolic link is passed over whatever it points to.
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        if (::unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    if (removed > 0) {
        base::log::logger("orvane_desktop_lib::platform::linux")
            ->info("removed {} update package{} left beside {} by runs that ended", removed,
                   removed == 1 ? "" : "s", executable.string());
    }
}

// Nothing asks: a folder closed to this user stays closed.
bool update_install_prompts() { return false; }

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path executable) {
    return std::make_unique<ExecutableReplacer>(std::move(executable));
}

} // namespace platform
