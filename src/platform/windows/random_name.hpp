#pragma once

#include <optional>
#include <string>

namespace platform::windows {

// Sixteen hex digits from the system's random source, for names of files and folders that no other
// process can guess in advance; none when the source failed.
std::optional<std::wstring> random_name();

} // namespace platform::windows
