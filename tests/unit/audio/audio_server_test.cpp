// The Qt Multimedia host against a real PulseAudio server (tests/env/with-pulseaudio): its pipe source
// plays a tone, its null sink takes the cues.
#include "audio/capture.hpp"
#include "audio/microphones.hpp"
#include "audio/thread.hpp"
#include "base/guarded.hpp"
#include "base/text.hpp"
#include "platform/audio_host.hpp"
#include "sounds/cue.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string env_or(const char* name, const char* fallback) { return base::env(name).value_or(fallback); }

// The power of one frequency in the samples (Goertzel).
double power_at(const std::vector<std::int16_t>& samples, double frequency, double rate) {
    const double w = 2 * std::numbers::pi * frequency / rate;
    const double c = 2 * std::cos(w);
    double s1 = 0;
    double s2 = 0;
    for (auto x : samples) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double dominant_frequency(const std::vector<std::int16_t>& samples, double from, double to) {
    double best = from;
    double best_power = -1;
    for (double f = from; f <= to; f += 0.25) {
        if (double p = power_at(samples, f, 16'000); p > best_power) {
            best_power = p;
            best = f;
        }
    }
    return best;
}

class AudioServer : public ::testing::Test {
  protected:
    std::shared_ptr<platform::AudioHost> host_ = platform::make_audio_host();
    std::string source_ = "pulseaudio:" + env_or("ORVANE_PULSE_SOURCE", "orvane_tone");
};

TEST_F(AudioServer, ListsThePipeSourceAsTheDefaultMicrophone) {
    auto microphones = audio::list_microphones(*host_);
    auto it =
        std::find_if(microphones.begin(), microphones.end(), [&](const auto& m) { return m.id == source_; });
    ASSERT_NE(it, microphones.end()) << "the pipe source is not listed";
    EXPECT_TRUE(it->is_default);
    EXPECT_FALSE(it->name.empty());
    EXPECT_EQ(
        std::count_if(microphones.begin(), microphones.end(), [](const auto& m) { return m.is_default; }), 1);
    EXPECT_TRUE(audio::probe_microphone(*host_));
}

// Records `id` until the converter has handed on `wanted` samples (pre-roll first, then every chunk).
struct Heard {
    std::vector<std::int16_t> samples;
    std::vector<audio::AudioChunk> chunks;
};

void record(const std::shared_ptr<platform::AudioHost>& host,
            const std::string& id,
            std::size_t wanted,
            Heard& out) {
    auto prepared = audio::prepare_capture(host, id);
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(prepared->opened_id(), id);
    auto capture = audio::start_capture(*host, std::move(*prepared));
    ASSERT_TRUE(capture) << capture.error().chain();

    // Shared with the sink: the microphone stops on its own thread a little after the capture is dropped.
    auto heard = std::make_shared<base::Guarded<Heard>>();
    audio::attach_sink(
        *capture,
        [heard](audio::AudioChunk chunk) {
            heard->with([&](Heard& h) {
                h.samples.insert(h.samples.end(), chunk.samples.begin(), chunk.samples.end());
                h.chunks.push_back(std::move(chunk));
            });
        },
        [heard](std::vector<std::int16_t> preroll) {
            heard->with([&](Heard& h) { h.samples = std::move(preroll); });
        });

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (heard->with([](const Heard& h) { return h.samples.size(); }) < wanted &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    *capture = audio::Capture();
    const auto stopping = std::chrono::steady_clock::now() + 10s;
    while (audio::running_threads() > 0 && std::chrono::steady_clock::now() < stopping) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(audio::running_threads(), 0u) << "the audio thread did not end";
    out = heard->take();
    ASSERT_GE(out.samples.size(), wanted) << "the capture delivered too little";
}

// The tone at 16 kHz: its frequency and its level (a sine at half of full scale has an RMS of 0.5 / √2).
void expect_the_tone(const Heard& heard) {
    for (const auto& chunk : heard.chunks) {
        ASSERT_EQ(chunk.samples.size(), audio::CHUNK_SAMPLES);
    }
    const std::vector<std::int16_t> window(heard.samples.begin() + 4'000, heard.samples.begin() + 36'000);
    const double tone = std::stod(env_or("ORVANE_PULSE_TONE_HZ", "440"));
    EXPECT_NEAR(dominant_frequency(window, 300, 600), tone, 5.0);

    double squares = 0;
    for (auto s : window) {
        squares += static_cast<double>(s) * s;
    }
    const double rms = std::sqrt(squares / static_cast<double>(window.size())) / 32'767.0;
    EXPECT_NEAR(rms, 0.5 / std::numbers::sqrt2, 0.03);
    ASSERT_GT(heard.chunks.size(), 4u);
    EXPECT_NEAR(heard.chunks[heard.chunks.size() / 2].level, 0.5 / std::numbers::sqrt2, 0.03);
}

TEST_F(AudioServer, CapturesTheToneAsSixteenKilohertzChunks) {
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(record(host_, source_, 36'000, heard));
    expect_the_tone(heard);
}

TEST_F(AudioServer, ADeviceSlowerThanSixteenKilohertzIsAskedForSixteen) {
    const std::string slow = "pulseaudio:" + env_or("ORVANE_PULSE_SLOW_SOURCE", "orvane_tone_8k");
    auto device = host_->input_device_by_id(*host_->parse_device_id(slow));
    ASSERT_NE(device, nullptr);
    auto format = device->default_input_format();
    ASSERT_TRUE(format) << format.error().chain();
    EXPECT_EQ(format->sample_rate, 16'000u);

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(record(host_, slow, 36'000, heard));
    expect_the_tone(heard);
}

// The server's recording streams, as pactl lists them.
int recording_streams() {
    std::FILE* pipe = ::popen("pactl list short source-outputs 2>/dev/null", "r");
    if (pipe == nullptr) {
        return -1;
    }
    int lines = 0;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
        lines += c == '\n' ? 1 : 0;
    }
    ::pclose(pipe);
    return lines;
}

// A prepared microphone is built but runs nothing on the server (a paused stream there would wake the
// idle program all day), and what it would have heard before the start is not kept.
TEST_F(AudioServer, APreparedMicrophoneIsSilentAndRunsNoStreamUntilStarted) {
    const int others = recording_streams(); // the environment's own, which keep its sources live
    ASSERT_GE(others, 0);
    auto prepared = audio::prepare_capture(host_, source_);
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(recording_streams(), others) << "a prepared microphone runs a stream on the server";

    std::this_thread::sleep_for(600ms); // the tone plays on meanwhile
    auto capture = audio::start_capture(*host_, std::move(*prepared));
    ASSERT_TRUE(capture) << capture.error().chain();
    EXPECT_EQ(recording_streams(), others + 1) << "the started capture records on the server";
    std::optional<std::size_t> preroll;
    audio::attach_sink(
        *capture, [](audio::AudioChunk) {},
        [&](std::vector<std::int16_t> samples) { preroll = samples.size(); });
    ASSERT_TRUE(preroll.has_value());
    EXPECT_LT(*preroll, 16'000u * 3 / 10) << "audio from before the start reached the pre-roll";

    *capture = audio::Capture();
    const auto stopping = std::chrono::steady_clock::now() + 10s;
    while ((audio::running_threads() > 0 || recording_streams() != others) &&
           std::chrono::steady_clock::now() < stopping) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(recording_streams(), others) << "a dropped capture closes its stream";
}

TEST_F(AudioServer, ACuePlaysToTheNullSink) {
    // The null sink takes its data in large blocks, so how long the cue takes says nothing here; it must
    // play without error and end within its time limit.
    const auto began = std::chrono::steady_clock::now();
    auto played = sounds::render_cue(*host_, sounds::Cue::Start);
    ASSERT_TRUE(played) << played.error().chain();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

} // namespace

int main(int argc, char** argv) {
    // Qt Multimedia needs the application object; the test threads use the host as the program does.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // As the program does: the sound server's connection is not torn down under the audio threads, which
    // Qt Multimedia's teardown at exit does not wait for (a crash at exit, now and then).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
