#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace audio {

namespace {

constexpr double OUTPUT_RATE = 16'000;

// Mixes each frame to its mean, feeds the means on, then serves a flush request. The flag is cleared
// only once the partial chunk is with the target: an owner that sees it clear may take the recording.
template <class T, class ToFloat> void mix(Resampler& resampler, std::span<const T> data, ToFloat to_float) {
    const std::size_t channels = resampler.channels == 0 ? 1 : resampler.channels;
    const float divisor = static_cast<float>(channels);
    for (std::size_t frame = 0; frame < data.size(); frame += channels) {
        const std::size_t end = std::min(frame + channels, data.size());
        float sum = 0;
        for (std::size_t i = frame; i < end; ++i) {
            sum += to_float(data[i]);
        }
        push_sample(resampler, sum / divisor);
    }
    if (resampler.flush->load(std::memory_order_acquire)) {
        flush_chunk(resampler);
        resampler.flush->store(false, std::memory_order_release);
    }
}

std::int16_t to_sample(double mean) {
    if (std::isnan(mean)) {
        return 0;
    }
    double scaled = std::clamp(std::clamp(mean, -1.0, 1.0) * 32'767.0, -32'768.0, 32'767.0);
    return static_cast<std::int16_t>(scaled); // truncates toward zero
}

} // namespace

Resampler::Resampler(std::uint32_t sample_rate,
                     std::uint16_t channel_count,
                     std::shared_ptr<CaptureTarget> shared_target,
                     std::shared_ptr<std::atomic<bool>> flush_flag)
    : target(std::move(shared_target)), flush(std::move(flush_flag)),
      step(OUTPUT_RATE / static_cast<double>(sample_rate == 0 ? 1 : sample_rate)), channels(channel_count) {
    chunk.reserve(CHUNK_SAMPLES);
}

void mix_input_f32(Resampler& resampler, std::span<const float> data) {
    mix(resampler, data, [](float value) { return value; });
}

void mix_input_i16(Resampler& resampler, std::span<const std::int16_t> data) {
    mix(resampler, data, [](std::int16_t value) { return static_cast<float>(value) / 32'767.0f; });
}

void mix_input_u16(Resampler& resampler, std::span<const std::uint16_t> data) {
    mix(resampler, data,
        [](std::uint16_t value) { return static_cast<float>(value) / 65'535.0f * 2.0f - 1.0f; });
}

void push_sample(Resampler& resampler, float value) {
    resampler.sum_of_squares += static_cast<double>(value * value);
    resampler.level_count += 1;
    resampler.count += 1;
    resampler.phase += resampler.step;
    resampler.sum += value;
    if (resampler.phase >= 1.0) {
        resampler.phase -= 1.0;
        double mean = resampler.sum / static_cast<double>(resampler.count == 0 ? 1 : resampler.count);
        resampler.chunk.push_back(to_sample(mean));
        resampler.sum = 0;
        resampler.count = 0;
        if (resampler.chunk.size() == CHUNK_SAMPLES) {
            flush_chunk(resampler);
        }
    } else if (resampler.chunk.size() >= CHUNK_SAMPLES) {
        flush_chunk(resampler);
    }
}

void flush_chunk(Resampler& resampler) {
    if (resampler.chunk.empty()) {
        return;
    }
    const double squares = resampler.sum_of_squares;
    const double count = resampler.level_count == 0 ? 1.0 : static_cast<double>(resampler.level_count);
    resampler.sum_of_squares = 0;
    resampler.level_count = 0;
    AudioChunk chunk{std::exchange(resampler.chunk, {}), static_cast<float>(std::sqrt(squares / count))};
    resampler.chunk.reserve(CHUNK_SAMPLES);
    resampler.target->deliver(std::move(chunk));
}

} // namespace audio
