#include "audio/resampler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace audio {

namespace {

constexpr double OUTPUT_RATE = 16'000;

// Clamped to full scale, then truncated toward zero; a mean within [-1, 1] times 32,767 is within 16
// bits already, so it needs no second clamp.
std::int16_t to_sample(double mean) {
    if (std::isnan(mean)) {
        return 0;
    }
    return static_cast<std::int16_t>(std::min(std::max(mean, -1.0), 1.0) * 32'767.0);
}

// push_sample's arithmetic over the mean of each frame of `channels` values (N when the compiler knows
// the count, 0 when it does not). The running values stay in locals for the whole buffer, and new
// samples gather in a local array before they join the chunk: kept in the Resampler they would be
// stored and loaded again for every value, which costs more than the arithmetic. Returns the number of
// values taken: whole frames only when N is known.
template <std::size_t N, class T, class ToFloat>
std::size_t convert(Resampler& r, std::span<const T> data, std::size_t channels, ToFloat to_float) {
    const std::size_t width = N == 0 ? channels : N;
    const std::size_t end = N == 0 ? data.size() : data.size() / N * N;
    const float divisor = static_cast<float>(width);
    const double step = r.step;
    double phase = r.phase;
    double sum = r.sum;
    double squares = r.sum_of_squares;
    std::uint32_t count = r.count;
    std::uint32_t level_count = r.level_count;
    std::array<std::int16_t, CHUNK_SAMPLES> fresh;
    std::size_t fresh_count = 0;
    std::size_t buffered = r.chunk.size();
    const auto hand_on = [&] {
        r.chunk.insert(r.chunk.end(), fresh.begin(),
                       fresh.begin() + static_cast<std::ptrdiff_t>(fresh_count));
        fresh_count = 0;
        r.sum_of_squares = squares;
        r.level_count = level_count;
        flush_chunk(r);
        squares = r.sum_of_squares;
        level_count = r.level_count;
        buffered = r.chunk.size();
    };
    for (std::size_t frame = 0; frame < end; frame += width) {
        float frame_sum = 0;
        if constexpr (N == 0) {
            for (std::size_t i = frame; i < std::min(frame + width, data.size()); ++i) {
                frame_sum += to_float(data[i]);
            }
        } else {
            for (std::size_t i = 0; i < N; ++i) {
                frame_sum += to_float(data[frame + i]);
            }
        }
        const float value = frame_sum / divisor;
        squares += static_cast<double>(value * value);
        level_count += 1;
        count += 1;
        phase += step;
        sum += value;
        if (phase >= 1.0) {
            phase -= 1.0;
            fresh[fresh_count++] = to_sample(sum / static_cast<double>(count == 0 ? 1 : count));
            buffered += 1;
            sum = 0;
            count = 0;
            if (buffered >= CHUNK_SAMPLES) {
                hand_on();
            }
        } else if (buffered >= CHUNK_SAMPLES) {
            hand_on();
        }
    }
    r.chunk.insert(r.chunk.end(), fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(fresh_count));
    r.phase = phase;
    r.sum = sum;
    r.sum_of_squares = squares;
    r.count = count;
    r.level_count = level_count;
    return end;
}

// Mixes each frame to its mean, feeds the means on, then serves a flush request. The flag is cleared
// only once the partial chunk is with the target: an owner that sees it clear may take the recording.
template <class T, class ToFloat> void mix(Resampler& resampler, std::span<const T> data, ToFloat to_float) {
    const std::size_t channels = resampler.channels == 0 ? 1 : resampler.channels;
    std::size_t done = 0;
    if (channels == 1) {
        done = convert<1>(resampler, data, 1, to_float);
    } else if (channels == 2) {
        done = convert<2>(resampler, data, 2, to_float);
    }
    convert<0>(resampler, data.subspan(done), channels, to_float);
    if (resampler.flush->load(std::memory_order_acquire)) {
        flush_chunk(resampler);
        resampler.flush->store(false, std::memory_order_release);
    }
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

// Value by value, on the Resampler's own fields: the reference the buffer path is held against.
void push_sample(Resampler& resampler, float value) {
    resampler.sum_of_squares += static_cast<double>(value * value);
    resampler.level_count += 1;
    resampler.count += 1;
    resampler.phase += resampler.step;
    resampler.sum += value;
    if (resampler.phase >= 1.0) {
        resampler.phase -= 1.0;
        const double mean = resampler.sum / static_cast<double>(resampler.count == 0 ? 1 : resampler.count);
        resampler.chunk.push_back(to_sample(mean));
        resampler.sum = 0;
        resampler.count = 0;
    }
    if (resampler.chunk.size() >= CHUNK_SAMPLES) {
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
