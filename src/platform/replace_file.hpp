#pragma once

#include "base/error.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

struct ReplaceOptions {
    // The new file is executable by its owner whatever the old one's mode (POSIX only: Windows has no
    // such bit).
    bool owner_executable = false;
};

// The system's message with its code, "Permission denied (os error 13)", and whether the system refused
// us the right to write there.
struct ReplaceError {
    base::Error error;
    bool permission_denied = false;
};

// Replaces the file at `path` with `bytes`: they go to a new temporary file beside it (`path` +
// ".<pid>.<random>.tmp", created only where nothing, not even a link, has that name; POSIX: readable by
// its owner alone, then given the old file's permissions if there is one), which is flushed and closed,
// each step checked, and is then renamed over it. A crash, a full disk or a power cut thus leaves the old
// file or the new one whole, never a torn or empty one. A failure removes the temporary file and leaves the
// old one as it was.
[[nodiscard]] tl::expected<void, ReplaceError>
replace_file(const std::filesystem::path& path, std::string_view bytes, ReplaceOptions options = {});

} // namespace platform
