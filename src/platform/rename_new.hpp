#pragma once

#include "base/error.hpp"

#include <filesystem>

namespace platform {

struct RenameError {
    base::Error error;  // the system's message with its code, "File exists (os error 17)"
    bool taken = false; // something (a file, a folder, a link, even a broken one) already has the name
};

// Renames the file `from` to `to`, in the same folder, in one step and only where nothing has the name
// `to`: it never replaces anything, so a file that came to have the name meanwhile stays as it was.
// Blocks on the file system.
[[nodiscard]] tl::expected<void, RenameError> rename_new(const std::filesystem::path& from,
                                                         const std::filesystem::path& to);

} // namespace platform
