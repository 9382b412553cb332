// How long a dictation waits for its first 16 kHz chunk once it starts the microphone: with a capture
// prepared ahead (only the start is timed) and without one (the device is opened at the start). Run on
// a real audio server, as scripts/bench does with tests/env/with-pulseaudio:
//
//   tests/env/with-pulseaudio -- build/<dir>/bench/capture_start_bench [rounds]
//
// The first chunk holds 64 ms of audio, so no figure can be below that.
#include "audio/capture.hpp"
#include "audio/thread.hpp"
#include "base/text.hpp"
#include "platform/audio_host.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Timing {
    double playing_ms = -1;     // until the stream plays (start_capture returned)
    double first_chunk_ms = -1; // until the sink is handed the first chunk
};

double ms_since(Clock::time_point began, Clock::time_point now = Clock::now()) {
    return std::chrono::duration<double, std::milli>(now - began).count();
}

// From `began` to the stream playing and to the first chunk; negative figures on a failure.
Timing time_start(platform::AudioHost& host, audio::PreparedCapture prepared, Clock::time_point began) {
    Timing timing;
    auto capture = audio::start_capture(host, std::move(prepared));
    if (!capture) {
        std::fprintf(stderr, "start: %s\n", capture.error().chain().c_str());
        return timing;
    }
    timing.playing_ms = ms_since(began);
    auto first = std::make_shared<std::promise<Clock::time_point>>();
    auto once = std::make_shared<std::once_flag>();
    audio::attach_sink(
        *capture,
        [first, once](audio::AudioChunk) { std::call_once(*once, [&] { first->set_value(Clock::now()); }); },
        nullptr);
    auto arrived = first->get_future();
    if (arrived.wait_for(10s) != std::future_status::ready) {
        std::fprintf(stderr, "no chunk within 10 s\n");
        return timing;
    }
    timing.first_chunk_ms = ms_since(began, arrived.get());
    return timing;
}

void print(const char* what, const std::vector<Timing>& timings) {
    std::vector<double> playing;
    std::vector<double> first;
    for (const auto& t : timings) {
        playing.push_back(t.playing_ms);
        first.push_back(t.first_chunk_ms);
    }
    std::sort(playing.begin(), playing.end());
    std::sort(first.begin(), first.end());
    if (first.empty() || first.front() < 0 || playing.front() < 0) {
        std::printf("%-22s failed\n", what);
        return;
    }
    std::printf("%-22s first chunk: median %6.1f ms, best %6.1f, worst %6.1f;  playing: median %6.1f ms, "
                "worst %6.1f  (%zu starts)\n",
                what, first[first.size() / 2], first.front(), first.back(), playing[playing.size() / 2],
                playing.back(), first.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto host = platform::make_audio_host();
    const std::optional<std::string> id =
        "pulseaudio:" + base::env("ORVANE_PULSE_SOURCE").value_or("orvane_tone");

    std::vector<Timing> prepared_ms;
    std::vector<Timing> unprepared_ms;
    for (int round = 0; round < rounds; ++round) {
        auto prepared = audio::prepare_capture(host, id);
        if (!prepared) {
            std::fprintf(stderr, "prepare: %s\n", prepared.error().chain().c_str());
            return 1;
        }
        std::this_thread::sleep_for(200ms); // idle, as a prepared microphone waits for a key press
        prepared_ms.push_back(time_start(*host, std::move(*prepared), Clock::now()));

        const auto began = Clock::now();
        auto fresh = audio::prepare_capture(host, id);
        if (!fresh) {
            std::fprintf(stderr, "prepare: %s\n", fresh.error().chain().c_str());
            return 1;
        }
        unprepared_ms.push_back(time_start(*host, std::move(*fresh), began));
    }
    std::printf("microphone start to first chunk (PulseAudio pipe source, 16 kHz chunks of 64 ms):\n");
    print("  prepared ahead", prepared_ms);
    print("  opened at the start", unprepared_ms);
    std::fflush(stdout);
    // Each microphone stops on its own thread a moment after its capture went; the audio system must
    // not be torn down under one.
    const auto limit = Clock::now() + 10s;
    while (audio::running_threads() > 0 && Clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    return 0;
}
