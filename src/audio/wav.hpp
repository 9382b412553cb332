#pragma once

#include <cstdint>
#include <span>
#include <string>

// The WAV form of recordings sent to the service (transcription and the history).
namespace audio {

inline constexpr std::uint32_t RECORDING_RATE = 16'000;
inline constexpr std::size_t WAV_HEADER_BYTES = 44;

// The samples as signed 16-bit little-endian bytes.
std::string samples_to_bytes(std::span<const std::int16_t> samples);

// A mono 16-bit PCM WAV file: the 44-byte header, then the samples, built in one buffer.
std::string encode_wav(std::span<const std::int16_t> samples, std::uint32_t sample_rate);

} // namespace audio
