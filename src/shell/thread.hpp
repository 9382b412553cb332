#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <functional>

namespace shell {

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails, without running
// `fn`, when the thread cannot be started.
[[nodiscard]] base::Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn);

} // namespace shell
