#pragma once

#include <cstdint>

namespace test {

// The clock the system stamps key events with, now, in its milliseconds (a 32-bit counter that wraps):
// the X server's time on X11, the tick count on Windows. Compare readings by unsigned subtraction. On
// X11 it needs a display (0 without one) and is called from one thread at a time.
std::uint32_t key_event_clock();

} // namespace test
