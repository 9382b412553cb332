#include "platform/rename_new.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

tl::unexpected<RenameError> os_error(int code) {
    return tl::unexpected(
        RenameError{base::Error(fmt::format("{} (os error {})", std::strerror(code), code)), code == EEXIST});
}

} // namespace

tl::expected<void, RenameError> rename_new(const std::filesystem::path& from,
                                           const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return os_error(errno);
    }
    // A file system without the flag: a second name made where none is (link never replaces), then the
    // first one dropped.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return os_error(errno);
    }
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        return os_error(code);
    }
    return {};
}

} // namespace platform
