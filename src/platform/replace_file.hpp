#pragma once

#include "base/error.hpp"

#include <filesystem>
#include <string_view>

namespace platform {

// Replaces the file at `path` with `bytes`: they go to a temporary file beside it (`path` + ".<pid>.tmp"),
// which is flushed to the disk and closed, each step checked, takes the old file's permissions and is then
// renamed over it. A crash, a full disk or a power cut thus leaves the old file or the new one whole, never
// a torn or empty one. A failure removes the temporary file and leaves the old one as it was; its error is
// the system's message with its code, "Permission denied (os error 13)".
[[nodiscard]] base::Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace platform
