#include "support/key_event_clock.hpp"

#include <windows.h>

namespace test {

// The low-level hook's time is the message time, counted like the tick count from the system's start.
std::uint32_t key_event_clock() { return GetTickCount(); }

} // namespace test
