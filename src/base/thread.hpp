#pragma once

#include "base/error.hpp"

#include <functional>
#include <string>

namespace base {

// Starts a detached thread running `body`, named `name` (cut to the 15 characters Linux allows) so that
// it shows in debuggers and crash reports. Fails when the system cannot start another thread.
[[nodiscard]] Result<void> spawn_detached(std::string name, std::function<void()> body);

} // namespace base
