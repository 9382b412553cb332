#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Starts a detached thread running `body`, named `name` so that it shows in debuggers and crash reports
// (Linux cuts the name to 15 characters). Fails when the system cannot start another thread. Defined once
// in linux/ and once in windows/.
[[nodiscard]] base::Result<void> spawn_detached(std::string name, std::function<void()> body);

// Names the calling thread, as `spawn_detached` names its own (for threads that others start).
void name_this_thread(const std::string& name);

// This process's id.
std::uint64_t process_id();

} // namespace platform
