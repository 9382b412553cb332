#pragma once

#include <cstdint>
#include <span>

// The four WAV files, in the order of sounds::Cue. Made at build time by make_cues.cpp.
namespace sounds::detail {

extern const std::span<const std::uint8_t> CUE_FILES[4];

} // namespace sounds::detail
