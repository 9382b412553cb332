// The system's audio host against a real PulseAudio server (tests/env/with-pulseaudio): Qt Multimedia's
// on Linux, and WASAPI's under Wine, whose PulseAudio driver talks to the same server. The server's pipe
// sources play a tone, its null sink takes the cues, and its own tools say what it has.
#include "audio/capture.hpp"
#include "audio/microphones.hpp"
#include "audio/thread.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/audio_host.hpp"
#include "sounds/cue.hpp"
#include "support/eventually.hpp"
#include "unit/audio/server_side.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

const std::string AUDIO_TARGET = "orvane_desktop_lib::audio";

std::string env_or(const char* name, const char* fallback) { return base::env(name).value_or(fallback); }

// One of the server's tools, bounded by `timeout` on the server's machine.
std::optional<std::string> server_tool(const std::vector<std::string>& words,
                                       std::chrono::seconds limit = 20s) {
    std::string line = "timeout -k 2 " + std::to_string(limit.count());
    for (const auto& word : words) {
        line += " '" + word + "'";
    }
    return server_side::run(line, limit + 10s);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct Source {
    std::string name;
    std::string description;
    bool monitor = false; // of a sink's output
};

// The server's sources as `pactl list sources` describes them.
std::vector<Source> server_sources() {
    std::vector<Source> sources;
    const auto listed = server_tool({"pactl", "list", "sources"});
    for (const auto& line : lines_of(listed.value_or(""))) {
        const auto text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (text.starts_with("Name: ")) {
            sources.push_back(Source{text.substr(6), "", false});
        } else if (sources.empty()) {
            continue;
        } else if (text.starts_with("Description: ")) {
            sources.back().description = text.substr(13);
        } else if (text.starts_with("Monitor of Sink: ")) {
            sources.back().monitor = text != "Monitor of Sink: n/a";
        }
    }
    return sources;
}

std::string description_of(const std::string& source) {
    for (const auto& s : server_sources()) {
        if (s.name == source) {
            return s.description;
        }
    }
    return "(no such source)";
}

// The server's recording streams; -1 when the server's tool could not tell.
int recording_streams() {
    const auto listed = server_tool({"pactl", "list", "short", "source-outputs"});
    return listed ? static_cast<int>(lines_of(*listed).size()) : -1;
}

// The index of the module that made the source.
std::optional<std::string> module_of(const std::string& source) {
    const auto listed = server_tool({"pactl", "list", "short", "modules"});
    for (const auto& line : lines_of(listed.value_or(""))) {
        if (line.find("source_name=" + source + " ") != std::string::npos) {
            return line.substr(0, line.find('\t'));
        }
    }
    return std::nullopt;
}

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
    // The id text of the server's source of this name, as the microphone list has it: found by the
    // source's description, which is its name in the list on both hosts.
    std::string microphone(const std::string& source) {
        const auto name = description_of(source);
        for (const auto& m : audio::list_microphones(*host_)) {
            if (m.name == name) {
                return m.id;
            }
        }
        ADD_FAILURE() << "no microphone is named \"" << name << "\" (the source " << source << ")";
        return "";
    }

    std::shared_ptr<platform::AudioHost> host_ = platform::make_audio_host();
    std::string tone_ = env_or("ORVANE_PULSE_SOURCE", "orvane_tone");
};

// Every source that is no sink's monitor is a microphone (Wine lists the monitors too; Qt does not).
TEST_F(AudioServer, ListsTheServersSourcesByTheirNamesAndTheDefault) {
    const auto sources = server_sources();
    ASSERT_GE(std::count_if(sources.begin(), sources.end(), [](const auto& s) { return !s.monitor; }), 2)
        << "pactl listed too few sources";
    const auto microphones = audio::list_microphones(*host_);
    for (const auto& source : sources) {
        if (source.monitor) {
            continue;
        }
        SCOPED_TRACE(source.name);
        auto it = std::find_if(microphones.begin(), microphones.end(),
                               [&](const auto& m) { return m.name == source.description; });
        ASSERT_NE(it, microphones.end()) << "the source is not listed";
        auto id = host_->parse_device_id(it->id);
        ASSERT_TRUE(id) << id.error().chain();
        EXPECT_EQ(id->host, server_side::host_name());
        EXPECT_TRUE(server_side::endpoint_of_source(id->endpoint, source.name)) << it->id;
        auto device = host_->input_device_by_id(*id);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->name(), source.description);
    }

    const auto default_source = server_tool({"pactl", "get-default-source"});
    ASSERT_TRUE(default_source);
    const auto expected =
        server_side::default_microphone_name(description_of(lines_of(*default_source).at(0)));
    std::vector<std::string> defaults;
    for (const auto& m : microphones) {
        if (m.is_default) {
            defaults.push_back(m.name);
        }
    }
    EXPECT_EQ(defaults, std::vector<std::string>{expected});
    EXPECT_TRUE(audio::probe_microphone(*host_));
}

// Records `id` until the converter has handed on `wanted` samples (pre-roll first, then every chunk).
struct Heard {
    std::vector<std::int16_t> samples;
    std::vector<audio::AudioChunk> chunks;
};

void stop_and_wait(audio::Capture& capture) {
    capture = audio::Capture();
    EXPECT_TRUE(test::eventually([] { return audio::running_threads() == 0; }, 10s))
        << "the audio thread did not end";
}

std::shared_ptr<base::Guarded<Heard>> start_recording(const std::shared_ptr<platform::AudioHost>& host,
                                                      const std::string& id,
                                                      audio::Capture& capture) {
    auto prepared = audio::prepare_capture(host, id);
    EXPECT_TRUE(prepared) << prepared.error().chain();
    if (!prepared) {
        return nullptr;
    }
    EXPECT_EQ(prepared->opened_id(), id);
    auto started = audio::start_capture(*host, std::move(*prepared));
    EXPECT_TRUE(started) << started.error().chain();
    if (!started) {
        return nullptr;
    }
    capture = std::move(*started);
    // Shared with the sink: the microphone stops on its own thread a little after the capture is dropped.
    auto heard = std::make_shared<base::Guarded<Heard>>();
    audio::attach_sink(
        capture,
        [heard](audio::AudioChunk chunk) {
            heard->with([&](Heard& h) {
                h.samples.insert(h.samples.end(), chunk.samples.begin(), chunk.samples.end());
                h.chunks.push_back(std::move(chunk));
            });
        },
        [heard](std::vector<std::int16_t> preroll) {
            heard->with([&](Heard& h) { h.samples = std::move(preroll); });
        });
    return heard;
}

std::size_t samples_of(const base::Guarded<Heard>& heard) {
    return heard.with([](const Heard& h) { return h.samples.size(); });
}

void record(const std::shared_ptr<platform::AudioHost>& host,
            const std::string& id,
            std::size_t wanted,
            Heard& out) {
    audio::Capture capture;
    auto heard = start_recording(host, id, capture);
    ASSERT_NE(heard, nullptr);
    test::eventually([&] { return samples_of(*heard) >= wanted; }, 30s);
    stop_and_wait(capture);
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
    ASSERT_NO_FATAL_FAILURE(record(host_, microphone(tone_), 36'000, heard));
    expect_the_tone(heard);
}

TEST_F(AudioServer, ADeviceSlowerThanSixteenKilohertzIsAskedForSixteen) {
    const std::string slow = microphone(env_or("ORVANE_PULSE_SLOW_SOURCE", "orvane_tone_8k"));
    auto device = host_->input_device_by_id(*host_->parse_device_id(slow));
    ASSERT_NE(device, nullptr);
    auto format = device->default_input_format();
    ASSERT_TRUE(format) << format.error().chain();
    EXPECT_EQ(format->sample_rate, 16'000u);

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(record(host_, slow, 36'000, heard));
    expect_the_tone(heard);
}

// A prepared microphone runs no stream on the server that it did not need to open the device (a paused
// stream there would wake the idle program all day), and what it would have heard before the start is
// not kept.
TEST_F(AudioServer, APreparedMicrophoneIsSilentUntilStarted) {
    const std::string id = microphone(tone_);
    const int others = recording_streams(); // the environment's own, which keep its sources live
    ASSERT_GE(others, 0);
    auto prepared = audio::prepare_capture(host_, id);
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(recording_streams(), others + server_side::streams_of_a_prepared_microphone());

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

    stop_and_wait(*capture);
    EXPECT_TRUE(test::eventually([&] { return recording_streams() == others; }, 10s))
        << "a dropped capture closes its stream";
}

// The server's null sink takes the cue; a recording of its monitor hears the cue's two notes.
TEST_F(AudioServer, ACueCanBeHeardAtTheSinksMonitor) {
    const std::string monitor = env_or("ORVANE_PULSE_SINK", "orvane_null") + ".monitor";
    const int before = recording_streams();
    ASSERT_GE(before, 0);
    std::optional<std::string> raw;
    std::thread recorder([&] {
        raw = server_tool({"parec", "--device=" + monitor, "--raw", "--format=s16le", "--rate=16000",
                           "--channels=1", "--latency-msec=20"},
                          8s);
    });
    const bool listening = test::eventually([&] { return recording_streams() > before; }, 20s);
    base::Result<void> played = base::fail("the recorder never started");
    if (listening) {
        played = sounds::render_cue(*host_, sounds::Cue::Start);
    }
    recorder.join();
    ASSERT_TRUE(listening) << "the monitor's recording did not start";
    ASSERT_TRUE(played) << played.error().chain();
    ASSERT_TRUE(raw);

    std::vector<std::int16_t> samples(raw->size() / 2);
    std::memcpy(samples.data(), raw->data(), samples.size() * 2);
    const auto onset =
        std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) > 1'000; });
    ASSERT_NE(onset, samples.end()) << "the monitor heard nothing";
    const auto at = [&](int ms) { return onset + std::min<std::ptrdiff_t>(ms * 16, samples.end() - onset); };
    // The first note alone, then the second once the first has ended (make_cues.cpp).
    const std::vector<std::int16_t> first(at(2), at(95));
    const std::vector<std::int16_t> second(at(125), at(245));
    EXPECT_NEAR(dominant_frequency(first, 300, 1'200), 659.26, 8.0);
    EXPECT_NEAR(dominant_frequency(second, 300, 1'200), 987.77, 8.0);
}

// A recording whose source goes away mid-way: WASAPI ends the stream with the device's error, which the
// capture logs; PulseAudio moves a Qt Multimedia recording on to its default source.
TEST_F(AudioServer, ARecordingWhoseDeviceGoesAway) {
    const auto spare = base::env("ORVANE_PULSE_SPARE_SOURCE");
    ASSERT_TRUE(spare) << "with-pulseaudio runs without --spare";
    const std::string id = microphone(*spare);
    base::log::Capture log;
    audio::Capture capture;
    auto heard = start_recording(host_, id, capture);
    ASSERT_NE(heard, nullptr);
    ASSERT_TRUE(test::eventually([&] { return samples_of(*heard) >= 8'000; }, 30s)) << "nothing recorded";

    const auto module = module_of(*spare);
    ASSERT_TRUE(module) << "the spare source's module is not listed";
    ASSERT_TRUE(server_tool({"pactl", "unload-module", *module}));
    const std::size_t at_unplug = samples_of(*heard);
    const auto failed = [&] {
        for (const auto& record : log.records()) {
            if (record.target == AUDIO_TARGET && record.message.starts_with("microphone stream error: ")) {
                return true;
            }
        }
        return false;
    };
    if (const auto error = server_side::error_when_the_device_goes()) {
        EXPECT_TRUE(test::eventually(
            [&] {
                return log.contains(spdlog::level::err, AUDIO_TARGET, "microphone stream error: " + *error);
            },
            20s));
        const std::size_t at_error = samples_of(*heard);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(samples_of(*heard), at_error) << "the capture went on after its device's error";
    } else {
        EXPECT_TRUE(test::eventually([&] { return samples_of(*heard) >= at_unplug + 16'000; }, 30s))
            << "the recording did not go on from the default source";
        EXPECT_FALSE(failed());
    }
    stop_and_wait(capture);
}

} // namespace

int main(int argc, char** argv) {
    const auto host = server_side::start_host(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int code = RUN_ALL_TESTS();
    // As the program does: the sound server's connection is not torn down under the audio threads, which
    // Qt Multimedia's teardown at exit does not wait for (a crash at exit, now and then).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
