/*
 * Replaces a file by writing a temporary one beside it and renaming that over the target, so
 * readers of the path find either the old content or the new. The order is create, then write,
 * with flush and read as needed, then commit once, which closes the descriptor. ReplacementFile
 * owns both the descriptor and the temporary name; until the rename succeeds, its destructor
 * removes the temporary file. The name carries the process id, which maker reads back from a
 * directory entry.
 */
#include "platform/linux/replacement_file.hpp"
#include "platform/replace_file.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace linux {

namespace {

tl::unexpected<ReplaceError> os_error(int code) {
    return tl::unexpected(
        ReplaceError{base::Error(fmt::format("{} (os error {})", std::strerror(code), code)),
                     code == EACCES || code == EPERM});
}

constexpr std::string_view TEMPORARY_END = ".tmp";
constexpr std::size_t RANDOM_DIGITS = 16;

// A name beside `path` that no other process can guess in advance, and that names the process that made
// it (ReplacementFile::maker).
std::string temporary_name(const std::filesystem::path& path) {
    // Two 32-bit draws padded to eight hex digits each give the RANDOM_DIGITS that maker insists
    // on; change the two together.
    std::random_device random;
    return fmt::format("{}.{}.{:08x}{:08x}{}", path.string(), process_id(), random(), random(),
                       TEMPORARY_END);
}

} // namespace

std::optional<std::uint64_t> ReplacementFile::maker(std::string_view target_name, std::string_view name) {
    if (name.size() <= target_name.size() + 1 || name.substr(0, target_name.size()) != target_name ||
        name[target_name.size()] != '.' || !name.ends_with(TEMPORARY_END)) {
        return std::nullopt;
    }
    // "<pid>.<random>" between the target's name and the end.
    std::string_view middle = name.substr(target_name.size() + 1);
    middle.remove_suffix(TEMPORARY_END.size());
    const auto dot = middle.find('.');
    // For target "a.txt", the name "a.txt.42.0123456789abcdef.tmp" leaves "42.0123456789abcdef":
    // the dot is at 2 and 19 - 2 - 1 = 16 digits follow.
    if (dot == std::string_view::npos || dot == 0 || middle.size() - dot - 1 != RANDOM_DIGITS) {
        return std::nullopt;
    }
    const std::string_view random = middle.substr(dot + 1);
    if (!std::all_of(random.begin(), random.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return std::nullopt;
    }
    std::uint64_t pid = 0;
    const auto [end, ec] = std::from_chars(middle.data(), middle.data() + dot, pid);
    // The number must reach right up to the dot, so "42x" is refused, as is a value too large for
    // 64 bits.
    if (ec != std::errc() || end != middle.data() + dot) {
        return std::nullopt;
    }
    return pid;
}

tl::expected<ReplacementFile, ReplaceError> ReplacementFile::create(std::filesystem::path path) {
    // A new file of our own only: never one that is already there, nor a link someone placed under the
    // name, which would have us write through it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string temp = temporary_name(path);
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return ReplacementFile(std::move(path), std::move(temp), fd);
        }
        // Only a name collision is worth another draw; other errors would just repeat.
        if (errno != EEXIST) {
            return os_error(errno);
        }
    }
    return os_error(EEXIST);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
    // A moved-from string may keep its text, so it is cleared by hand; otherwise the source's
    // destructor would unlink the file now owned here.
    other.temp_.clear();
    other.fd_ = -1;
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
}

tl::expected<void, ReplaceError> ReplacementFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error(errno);
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

tl::expected<void, ReplaceError> ReplacementFile::flush() {
    if (::fsync(fd_) != 0) {
        return os_error(errno);
    }
    return {};
}

tl::expected<void, ReplaceError>
ReplacementFile::read(const std::function<void(std::string_view piece)>& piece) const {
    std::array<char, 1 << 16> buffer{};
    // pread leaves the file offset alone, so a later write still appends after what was written.
    // Each piece points into the buffer and is overwritten by the next read.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), at);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return os_error(errno);
        }
        if (n == 0) {
            return {};
        }
        piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        at += n;
    }
}

tl::expected<void, ReplaceError> ReplacementFile::commit(ReplaceOptions options) {
    struct stat old {};
    const bool had_old = ::stat(path_.c_str(), &old) == 0;
    const mode_t owner_exec = options.owner_executable ? S_IXUSR : 0;
    // An existing target passes on its mode: 0644 with owner_executable becomes 0744. A new file
    // gets 0755 with that option, and otherwise keeps the owner-only mode from create.
    if ((had_old || owner_exec != 0) &&
        ::fchmod(fd_, (had_old ? old.st_mode & 07777 : 0755) | owner_exec) != 0) {
        return os_error(errno);
    }
    // The content must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (auto flushed = flush(); !flushed) {
        return flushed;
    }
    const int fd = fd_;
    // Given up before the close, since Linux releases the descriptor even when close reports an
    // error, and a second close could hit an unrelated file.
    fd_ = -1;
    if (::close(fd) != 0) {
        return os_error(errno);
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        return os_error(errno);
    }
    // The temporary name no longer belongs to this object, so the destructor must not unlink it.
    temp_.clear();
    // The rename itself reaches the disk with its folder; a folder that cannot be synced changes nothing
    // of the outcome.
    const std::string folder = path_.has_parent_path() ? path_.parent_path().string() : std::string(".");
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace linux

// Errors are returned only up to the rename, so a failed call leaves the old file in place.
tl::expected<void, ReplaceError>
replace_file(const std::filesystem::path& path, std::string_view bytes, ReplaceOptions options) {
    auto file = linux::ReplacementFile::create(path);
    if (!file) {
        return tl::unexpected(std::move(file.error()));
    }
    if (auto written = file->write(bytes); !written) {
        return written;
    }
    return file->commit(options);
}

} // namespace platform
