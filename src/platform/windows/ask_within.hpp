#pragma once

#include "platform/focus_kind.hpp"

#include <chrono>
#include <functional>

namespace platform::windows {

// Asks `ask` on a thread of its own and waits up to `limit` for its answer: for a question that may wait
// on a hung application. Unknown when the answer is later (it is dropped when it comes) or the thread
// cannot start. Each call has its own thread, so one that hangs holds up no later one.
FocusedElement ask_within(std::chrono::milliseconds limit, std::function<FocusedElement()> ask);

} // namespace platform::windows
