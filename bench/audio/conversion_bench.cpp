// The microphone's conversion path: 48 kHz stereo float buffers mixed, averaged down to 16 kHz and
// handed on in chunks, as the audio library's stream thread runs it.
//
//   ninja -C build/<dir> audio_bench && build/<dir>/bench/audio_bench
//
// "time/frame" is the time per input frame (12.3n = 12.3 ns); "realtime" is how many seconds of audio
// one second of one core converts (the real-time factor).
#include "audio/resampler.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr double RATE = 48'000;
constexpr std::size_t FRAMES_PER_BUFFER = 480; // 10 ms, a typical device period

std::vector<float> stereo_tone(std::size_t frames) {
    std::vector<float> values(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto x =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / RATE));
        values[2 * i] = x;
        values[2 * i + 1] = -x;
    }
    return values;
}

void run(benchmark::State& state, bool with_sink) {
    auto target = std::make_shared<audio::CaptureTarget>();
    std::size_t delivered = 0;
    if (with_sink) {
        target->attach([&delivered](audio::AudioChunk chunk) { delivered += chunk.samples.size(); }, nullptr);
    }
    audio::Resampler resampler(48'000, 2, target, std::make_shared<std::atomic<bool>>(false));
    const auto buffer = stereo_tone(FRAMES_PER_BUFFER);
    for (auto _ : state) {
        audio::mix_input_f32(resampler, buffer);
        benchmark::DoNotOptimize(resampler.phase);
    }
    benchmark::DoNotOptimize(delivered);
    const auto frames = static_cast<double>(state.iterations() * FRAMES_PER_BUFFER);
    state.counters["time/frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime"] = benchmark::Counter(frames / RATE, benchmark::Counter::kIsRate);
}

void to_a_sink(benchmark::State& state) { run(state, true); }
void into_the_preroll(benchmark::State& state) { run(state, false); }

} // namespace

BENCHMARK(to_a_sink);
BENCHMARK(into_the_preroll);
