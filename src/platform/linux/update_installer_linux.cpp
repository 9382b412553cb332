#include "platform/autostart.hpp"
#include "platform/update_installer.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

tl::unexpected<InstallError> refuse(std::string what, int error) {
    const bool denied = error == EACCES || error == EPERM;
    return tl::unexpected(
        InstallError{base::Error(fmt::format("{}: {}", what, std::strerror(error))), denied});
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

class ExecutableReplacer final : public UpdateInstaller {
  public:
    explicit ExecutableReplacer(std::filesystem::path executable) : executable_(std::move(executable)) {}

    tl::expected<void, InstallError> install(std::string_view package) override {
        std::filesystem::path target = executable_;
        if (target.empty()) {
            auto running = current_executable();
            if (!running) {
                return tl::unexpected(InstallError{running.error()});
            }
            target = *running;
        }
        // The new file takes the old one's mode, executable at least by its owner.
        struct stat old {};
        mode_t mode = 0755;
        if (::stat(target.c_str(), &old) == 0) {
            mode = (old.st_mode & 07777) | S_IXUSR;
        }
        const std::filesystem::path temp =
            target.parent_path() /
            fmt::format(".{}.update-{:08x}", target.filename().string(), std::random_device{}());
        Fd out;
        out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (out.fd < 0) {
            return refuse(fmt::format("could not write beside {}", target.string()), errno);
        }
        auto fail = [&](std::string what, int error) {
            ::unlink(temp.c_str());
            return refuse(std::move(what), error);
        };
        for (std::size_t done = 0; done < package.size();) {
            const ssize_t wrote = ::write(out.fd, package.data() + done, package.size() - done);
            if (wrote < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return fail(fmt::format("could not write {}", temp.string()), errno);
            }
            done += static_cast<std::size_t>(wrote);
        }
        if (::fchmod(out.fd, mode) != 0) {
            return fail(fmt::format("could not make {} executable", temp.string()), errno);
        }
        // On disk before the rename, so that a crash cannot leave a short program in place.
        if (::fsync(out.fd) != 0) {
            return fail(fmt::format("could not write {}", temp.string()), errno);
        }
        const int fd = out.fd;
        out.fd = -1;
        if (::close(fd) != 0) {
            return fail(fmt::format("could not write {}", temp.string()), errno);
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            return fail(fmt::format("could not replace {}", target.string()), errno);
        }
        Fd folder;
        folder.fd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder.fd >= 0) {
            ::fsync(folder.fd); // the rename itself; a failure here leaves a whole file either way
        }
        return {};
    }

  private:
    std::filesystem::path executable_;
};

} // namespace

std::unique_ptr<UpdateInstaller> make_update_installer(std::filesystem::path executable) {
    return std::make_unique<ExecutableReplacer>(std::move(executable));
}

} // namespace platform
