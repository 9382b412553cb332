#include "platform/replace_file.hpp"
#include "platform/thread.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

tl::unexpected<ReplaceError> os_error(int code) {
    return tl::unexpected(
        ReplaceError{base::Error(fmt::format("{} (os error {})", std::strerror(code), code)),
                     code == EACCES || code == EPERM});
}

// Closes the descriptor once; a failed close is reported by `close_checked`.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int close_checked() {
        const int result = ::close(fd);
        fd = -1;
        return result == 0 ? 0 : errno;
    }
};

// A name beside `path` that no other process can guess in advance.
std::string temporary_name(const std::filesystem::path& path) {
    std::random_device random;
    return fmt::format("{}.{}.{:08x}{:08x}.tmp", path.string(), process_id(), random(), random());
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

tl::expected<void, ReplaceError>
replace_file(const std::filesystem::path& path, std::string_view bytes, ReplaceOptions options) {
    // A new file of our own only: never one that is already there, nor a link someone placed under the
    // name, which would have us write through it.
    std::string temp;
    Descriptor file;
    for (int attempt = 0; attempt < 8 && file.fd < 0; ++attempt) {
        temp = temporary_name(path);
        file.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0 && errno != EEXIST) {
            return os_error(errno);
        }
    }
    if (file.fd < 0) {
        return os_error(EEXIST);
    }
    const auto failed = [&temp](int code) {
        ::unlink(temp.c_str());
        return os_error(code);
    };
    struct stat old {};
    const bool had_old = ::stat(path.c_str(), &old) == 0;
    const mode_t owner_exec = options.owner_executable ? S_IXUSR : 0;
    if ((had_old || owner_exec != 0) &&
        ::fchmod(file.fd, (had_old ? old.st_mode & 07777 : 0755) | owner_exec) != 0) {
        return failed(errno);
    }
    if (const int code = write_all(file.fd, bytes); code != 0) {
        return failed(code);
    }
    // Without this, a power cut after the rename can leave an empty file where the old one was.
    if (::fsync(file.fd) != 0) {
        return failed(errno);
    }
    if (const int code = file.close_checked(); code != 0) {
        return failed(code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return failed(errno);
    }
    // The rename itself reaches the disk with its folder; a folder that cannot be synced changes nothing
    // of the outcome.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace platform
