#pragma once

#include "audio/capture_target.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace audio {

// The state of one input stream's data callback, owned by that callback and touched by no other
// thread. It mixes each frame to mono, averages the values down to 16 kHz and hands on chunks.
struct Resampler {
    Resampler(std::uint32_t sample_rate,
              std::uint16_t channels,
              std::shared_ptr<CaptureTarget> target,
              std::shared_ptr<std::atomic<bool>> flush);

    std::vector<std::int16_t> chunk;
    std::shared_ptr<CaptureTarget> target;
    // Set by the capture's owner to ask for the partly filled chunk; cleared once it was handed on.
    std::shared_ptr<std::atomic<bool>> flush;
    double step;      // 16,000 / the stream's rate (a rate of 0 counting as 1)
    double phase = 0; // an output sample is due each time it reaches 1
    double sum = 0;   // of the mono values since the last output sample
    std::uint32_t count = 0;
    double sum_of_squares = 0; // of the mono values since the last chunk
    std::uint32_t level_count = 0;
    std::uint16_t channels;
};

// The data callbacks of input streams of 32-bit float, 16-bit signed and 16-bit unsigned samples: one
// buffer of interleaved values each (a trailing short frame counts as a frame).
void mix_input_f32(Resampler& resampler, std::span<const float> data);
void mix_input_i16(Resampler& resampler, std::span<const std::int16_t> data);
void mix_input_u16(Resampler& resampler, std::span<const std::uint16_t> data);

// One mono value, full scale 1.0.
void push_sample(Resampler& resampler, float value);

// Hands the buffered samples on as one chunk; nothing when none are buffered.
void flush_chunk(Resampler& resampler);

} // namespace audio
