#pragma once

#include <cstdint>
#include <optional>

namespace platform::windows {

// A process's mandatory integrity level, the last part of its token's integrity SID (low 0x1000, medium
// 0x2000, high 0x3000, system 0x4000); nothing when its token cannot be read.
std::optional<std::uint32_t> process_integrity(std::uint32_t pid);

// Whether synthesized input from this process reaches a window of process `pid`. Windows drops input
// into a process of higher integrity (an elevated program) without a word, and SendInput still counts
// it as sent. True when either level cannot be read: only a known higher level says no.
bool input_reaches(std::uint32_t pid);

} // namespace platform::windows
