/*
 * Checks the short WAV sounds built into the program, from their bytes to the device buffers they
 * end up in. The plain tests take the pure steps in turn: cue files and hand-built WAVs go through
 * decoding and resampling, and small output states go through the fill functions for three sample
 * types. The PlayCue tests then run the whole path against a fake audio host, where the test plays
 * the device's part and pulls buffers itself. Log level, durations and the refused thread names
 * are shared by the whole process, so the fixture puts them back after each test.
 */
#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "sounds/cue.hpp"
#include "support/fake_audio_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using sounds::Cue;
using test::eventually;
using test::FakeAudioHost;
using test::FakeDevice;

// The log target of the code under test. The fixture raises this logger to debug level, and the
// failure tests filter captured messages by it.
constexpr const char* TARGET = "orvane_desktop_lib::sounds";
constexpr Cue ALL_CUES[] = {Cue::Start, Cue::Stop, Cue::Discard, Cue::Error};

// Little-endian, low byte first: 0x80 0xBB gives 0xBB80, which is 48,000. Nothing is
// bounds-checked, so the caller must know that at + 1 is inside the span.
std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return u16_at(b, at) | (u16_at(b, at + 2) << 16);
}

// A WAV file: the RIFF header, a "fmt " chunk, then the chunks given.
std::vector<std::uint8_t> wav(std::uint16_t channels,
                              std::uint16_t bits,
                              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& chunks) {
    std::vector<std::uint8_t> out;
    // Writes the low byte first, the reverse of u16_at and u32_at: 48,000 in four bytes becomes 80
    // BB 00 00.
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    };
    // Copies exactly four bytes, so a chunk name must be four characters long, with a space to
    // fill it up as in "fmt ".
    auto id = [&](const char* text) { out.insert(out.end(), text, text + 4); };
    id("RIFF");
    // The RIFF size stays 0 here. The decoder is expected to accept such a file all the same, as
    // the padded case below decodes.
    put(0, 4);
    id("WAVE");
    id("fmt ");
    // The length of the fmt body that follows: 2 + 2 + 4 + 4 + 2 + 2 bytes.
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    // Rate, bytes per second and block align stay those of mono 16-bit whatever the arguments are.
    // The refusal cases depend only on the channel and bit fields.
    put(48'000, 4);
    put(96'000, 4);
    put(2, 2);
    put(bits, 2);
    for (const auto& [name, body] : chunks) {
        id(name.c_str());
        put(static_cast<std::uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
        // Chunks start on even offsets. The size field above keeps the unpadded length, so a
        // 3-byte body is stored as size 3 followed by 4 bytes.
        if (body.size() % 2 == 1) {
            out.push_back(0);
        }
    }
    return out;
}

// Reads the header at fixed offsets, so a cue needs the plain layout with a 16-byte fmt chunk
// straight after WAVE, although decode_wav itself would also find the data further on.
TEST(EmbeddedCues, AreMonoSixteenBitFortyEightKilohertzWavFiles) {
    for (auto cue : ALL_CUES) {
        auto file = sounds::cue_file(cue);
        SCOPED_TRACE(std::string(sounds::cue_name(cue)));
        // The smallest header is 12 bytes of RIFF, 24 of fmt and 8 of data header, 44 in all. A
        // fatal check here keeps the fixed offsets below inside the file.
        ASSERT_GT(file.size(), 44u);
        EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
        // The RIFF size leaves out the four-byte id and the size field itself.
        EXPECT_EQ(u32_at(file, 4), file.size() - 8);
        EXPECT_EQ(std::memcmp(file.data() + 8, "WAVE", 4), 0);
        EXPECT_EQ(std::memcmp(file.data() + 12, "fmt ", 4), 0);
        EXPECT_EQ(u32_at(file, 16), 16u);
        EXPECT_EQ(u16_at(file, 20), 1u);      // PCM
        EXPECT_EQ(u16_at(file, 22), 1u);      // mono
        EXPECT_EQ(u32_at(file, 24), 48'000u); // rate
        EXPECT_EQ(u32_at(file, 28), 96'000u); // bytes per second
        EXPECT_EQ(u16_at(file, 32), 2u);      // block align
        EXPECT_EQ(u16_at(file, 34), 16u);     // bits
        auto samples = sounds::decode_wav(file);
        ASSERT_TRUE(samples) << samples.error().chain();
        // At 48 samples a millisecond, the limits below allow from just over 7,200 to just under
        // 14,400 samples.
        const double ms = static_cast<double>(samples->size()) / 48.0;
        EXPECT_GT(ms, 150);
        EXPECT_LT(ms, 300);
        float peak = 0;
        for (float s : *samples) {
            peak = std::max(peak, std::fabs(s));
        }
        EXPECT_GT(peak, 0.1f) << "audible";
        // The decoder already halves the samples, so 0.5 stands for a full-scale sample in the
        // file.
        EXPECT_LE(peak, 0.5f) << "played at half of full scale";
        EXPECT_FLOAT_EQ(samples->front(), 0.0f) << "starts without a click";
    }
    EXPECT_EQ(sounds::cue_name(Cue::Discard), "Discard");
}

// The divisor is 32,767, not 32,768, so the largest positive sample gives exactly 0.5 and the most
// negative one lands slightly beyond -0.5. Pairs are little-endian: 0x00 0x40 is 16,384, about
// 0.25 after halving. The ninth byte has no partner and adds no sample.
TEST(DecodePcm16, HalfScaleAndTheOddByteIgnored) {
    const std::uint8_t bytes[] = {0x00, 0x40, 0xff, 0x7f, 0x00, 0x80, 0x00, 0x00, 0x01};
    auto samples = sounds::decode_pcm16(bytes);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_FLOAT_EQ(samples[0], 16'384.0f / 32'767.0f * 0.5f);
    EXPECT_FLOAT_EQ(samples[1], 0.5f);
    EXPECT_FLOAT_EQ(samples[2], -32'768.0f / 32'767.0f * 0.5f);
    EXPECT_FLOAT_EQ(samples[3], 0.0f);
}

TEST(DecodeWav, FindsTheDataChunkAndRefusesOtherForms) {
    const std::vector<std::uint8_t> body = {0xff, 0x7f, 0x01, 0x80};
    // An odd-sized chunk and an empty one stand before the data. If the pad byte after FLLR were
    // not skipped, the next id would be read one byte early and "data" would be missed. The four
    // body bytes make two samples.
    auto padded = sounds::decode_wav(wav(1, 16, {{"FLLR", {0, 0, 0}}, {"LIST", {}}, {"data", body}}));
    ASSERT_TRUE(padded) << padded.error().chain();
    EXPECT_EQ(padded->size(), 2u) << "the odd-sized chunk's pad byte is skipped";

    struct Case {
        std::vector<std::uint8_t> file;
        std::string error;
    };
    auto not_riff = wav(1, 16, {{"data", body}});
    // Offset 0 starts the "RIFF" id and offset 8 the "WAVE" id, so each of these two files breaks
    // one of them.
    not_riff[0] = 'X';
    auto not_wave = wav(1, 16, {{"data", body}});
    not_wave[8] = 'X';
    const Case cases[] = {
        {not_riff, "not a WAV file"},
        {not_wave, "not a WAV file"},
        {{'R', 'I', 'F', 'F'}, "not a WAV file"},
        {wav(2, 16, {{"data", body}}), "expected mono 16-bit, got 2ch 16bit"},
        {wav(1, 8, {{"data", body}}), "expected mono 16-bit, got 1ch 8bit"},
        {wav(1, 16, {{"LIST", body}}), "the WAV file has no \"data\" chunk"},
    };
    // The four-byte file ends before its WAVE id and must give the same error as a wrong id.
    for (const auto& c : cases) {
        auto decoded = sounds::decode_wav(c.file);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().chain(), c.error);
    }
}

// Both 48,000.9 and 47,999.1 are 0.9 Hz off, and the result must equal the input exactly, without
// interpolation. Empty input gives empty output at a rate that does need resampling.
TEST(ResampleForDevice, WithinOneHertzTheSamplesPlayUnchanged) {
    const std::vector<float> samples = {0.1f, 0.2f, 0.3f};
    EXPECT_EQ(sounds::resample_for_device(samples, 48'000.0f), samples);
    EXPECT_EQ(sounds::resample_for_device(samples, 48'000.9f), samples);
    EXPECT_EQ(sounds::resample_for_device(samples, 47'999.1f), samples);
    EXPECT_TRUE(sounds::resample_for_device({}, 44'100.0f).empty());
}

TEST(ResampleForDevice, LinearBetweenNeighboursAndTheLastHeld) {
    // Twice the rate moves half a sample per output value. Position 0.5 lies between 0 and 1 and
    // gives 0.5; position 3.5 has no right neighbour, so the last sample, -1, is repeated.
    auto doubled = sounds::resample_for_device({0.0f, 1.0f, 0.0f, -1.0f}, 96'000.0f);
    EXPECT_EQ(doubled, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -1.0f}));

    auto cue = sounds::decode_wav(sounds::cue_file(Cue::Start));
    ASSERT_TRUE(cue);
    const auto length = cue->size();
    auto at_44k = sounds::resample_for_device(*cue, 44'100.0f);
    // 0.91875 is 44,100 / 48,000, and the fraction is cut off: 10,000 samples would give 9,187,
    // not 9,188. The product is taken in float so that it rounds as the tested code is expected
    // to.
    EXPECT_EQ(at_44k.size(), static_cast<std::size_t>(static_cast<float>(length) * 0.91875f));
}

// A state at position 0 with no done sender attached. The length is read first because the vector
// is then moved into the state.
sounds::OutputState state_of(std::vector<float> samples, std::uint16_t channels) {
    const auto total = samples.size();
    return sounds::OutputState{std::move(samples), 0, total, channels, {}};
}

// Three samples on two channels are spread over two buffers, so the position must carry over from
// one call to the next. The done signal may come only once the last sample has been handed out.
TEST(FillOutput, EveryChannelGetsTheSampleThenSilence) {
    auto [done_tx, done_rx] = audio::make_channel<audio::Signal>();
    auto state = state_of({0.5f, -0.25f, 1.5f}, 2);
    state.done = std::move(done_tx);

    std::vector<std::int16_t> first(4);
    sounds::fill_output_i16(state, first);
    // Scaling by 32,767 cuts towards zero: 0.5 gives 16,383.5 and becomes 16,383, and -0.25 gives
    // -8,191.75 and becomes -8,191.
    EXPECT_EQ(first, (std::vector<std::int16_t>{16'383, 16'383, -8'191, -8'191}));
    // A wait of 0 ms only polls: the channel is still open and empty.
    EXPECT_TRUE(done_rx.receive_for(0ms).timed_out) << "not the end yet";

    std::vector<std::int16_t> second(5); // ends in a short frame
    sounds::fill_output_i16(state, second);
    // The third sample, 1.5, is clamped to full scale for both channels. The rest is silence,
    // including the single value of the short frame.
    EXPECT_EQ(second, (std::vector<std::int16_t>{32'767, 32'767, 0, 0, 0}));
    EXPECT_TRUE(done_rx.receive_for(0ms).value.has_value());
    EXPECT_EQ(state.position, 3u) << "never past the end";
}

TEST(FillOutput, SampleTypes) {
    auto f = state_of({0.5f, -1.0f}, 1);
    std::vector<float> floats(3);
    sounds::fill_output_f32(f, floats);
    EXPECT_EQ(floats, (std::vector<float>{0.5f, -1.0f, 0.0f}));

    auto u = state_of({-1.0f, 1.0f, 0.0f, -2.0f}, 1);
    std::vector<std::uint16_t> unsigned_values(6);
    sounds::fill_output_u16(u, unsigned_values);
    // Unsigned output has its silence in the middle: 0.0 maps to 32,767.5 and is cut to 32,767,
    // and the two values past the end get the same level rather than 0. The -2.0 is clamped to 0.
    EXPECT_EQ(unsigned_values, (std::vector<std::uint16_t>{0, 65'535, 32'767, 0, 32'767, 32'767}));
}

// Gives each test a fake host with one stereo 48 kHz 16-bit speaker as default output, and checks
// afterwards that no audio thread runs and no output stream is left open.
class PlayCue : public ::testing::Test {
  protected:
    void SetUp() override {
        // Playback failures are logged at debug level, so the logger has to let that level through
        // for the tests to see them.
        base::log::logger(TARGET)->set_level(spdlog::level::debug);
        FakeDevice speaker;
        speaker.endpoint = "speaker";
        speaker.format = {2, 48'000, SampleFormat::I16};
        host_->set_outputs({speaker});
        host_->set_default_output(0);
    }
    void TearDown() override {
        // Hangs are released before the wait, so that a thread held in the host can end and the
        // count can reach zero. Only then is the number of open outputs final.
        host_->release_hangs();
        EXPECT_TRUE(eventually([] { return audio::running_threads() == 0; }));
        EXPECT_EQ(host_->counts().outputs_open(), 0);
        base::log::logger(TARGET)->set_level(spdlog::level::info);
        base::set_durations(base::Durations{});
        audio::testing::allow_all_threads();
    }

    // Replaces the speaker by a fresh one with a single change applied, so nothing carries over
    // from an earlier case. The default output is not set again here.
    void script_speaker(const std::function<void(FakeDevice&)>& change) {
        FakeDevice speaker;
        speaker.endpoint = "speaker";
        speaker.format = {2, 48'000, SampleFormat::I16};
        change(speaker);
        host_->set_outputs({speaker});
    }

    // play_cue is handed the shared pointer, while render_cue and run_cue_thread borrow the host
    // by reference for the length of the call.
    std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
};

TEST_F(PlayCue, PlaysExactlyTheDataChunkOnEveryChannelThenStops) {
    auto expected = sounds::decode_wav(sounds::cue_file(Cue::Stop));
    ASSERT_TRUE(expected);
    base::log::Capture log;
    sounds::play_cue(host_, Cue::Stop);
    // play_cue leaves the work to a thread of its own, so the stream must have started before its
    // record is read or buffers are pulled.
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.outputs_played == 1; }));
    EXPECT_EQ(host_->streams()[0].built_on, "orvane-cue");

    std::vector<std::int16_t> played;
    // Two values per frame, plus at least 200 more to show the silence after the end. Each pull
    // takes 480 values, which is 240 frames or 5 ms.
    while (played.size() < expected->size() * 2 + 200) {
        auto buffer = host_->pull_i16(480);
        ASSERT_TRUE(buffer) << "the stream stopped before the cue ended";
        played.insert(played.end(), buffer->begin(), buffer->end());
    }
    for (std::size_t i = 0; i < expected->size(); ++i) {
        // The same clamp, scale and cut as the 16-bit fill, applied to samples that decoding has
        // already halved.
        const auto value =
            static_cast<std::int16_t>(std::clamp((*expected)[i] * 32'767.0f, -32'768.0f, 32'767.0f));
        ASSERT_EQ(played[2 * i], value) << "frame " << i;
        ASSERT_EQ(played[2 * i + 1], value) << "frame " << i;
    }
    for (std::size_t i = expected->size() * 2; i < played.size(); ++i) {
        ASSERT_EQ(played[i], 0) << "silence after the end";
    }
    // The stream must be dropped once the cue has ended, not just fall silent.
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.outputs_dropped == 1; }));
    EXPECT_TRUE(log.records().empty());
}

TEST_F(PlayCue, AFortyFourKilohertzDeviceGetsTheResampledCue) {
    script_speaker([](FakeDevice& d) { d.format = {1, 44'100, SampleFormat::F32}; });
    auto decoded = sounds::decode_wav(sounds::cue_file(Cue::Error));
    ASSERT_TRUE(decoded);
    const auto expected = sounds::resample_for_device(*decoded, 44'100.0f);
    // render_cue returns only when the cue is over, and the cue advances only as buffers are
    // pulled, so it needs a thread beside the test.
    std::thread renderer([this] { EXPECT_TRUE(sounds::render_cue(*host_, Cue::Error)); });
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.outputs_played == 1; }));
    // One buffer holds the whole cue and ten values more, so its last value must be silence.
    auto played = host_->pull_f32(expected.size() + 10);
    renderer.join();
    ASSERT_TRUE(played);
    EXPECT_EQ(
        std::vector<float>(played->begin(), played->begin() + static_cast<std::ptrdiff_t>(expected.size())),
        expected);
    EXPECT_EQ(played->back(), 0.0f);
}

// No buffer is pulled here, so the end of the samples is never reached and only the time limit can
// end render_cue. It still counts as success and must drop the stream.
TEST_F(PlayCue, ADeviceThatStopsAskingEndsTheCueAtItsTimeLimit) {
    base::Durations d;
    d.cue_grace = 50ms;
    base::set_durations(d);
    auto decoded = sounds::decode_wav(sounds::cue_file(Cue::Error));
    const auto length = std::chrono::duration<double>(static_cast<double>(decoded->size()) / 48'000.0);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(sounds::render_cue(*host_, Cue::Error));
    const auto took = std::chrono::steady_clock::now() - began;
    // The least time is the cue's own length, the 50 ms grace set above and 60 ms more. The three
    // extra seconds below leave room for a slow machine.
    EXPECT_GE(took, length + 50ms + 60ms);
    EXPECT_LT(took, length + 50ms + 60ms + 3s) << "bounded by the time limit";
    EXPECT_EQ(host_->counts().outputs_dropped, 1);
}

// Each case breaks one step, and that step's error must end up in a single debug message with the
// cue's name. run_cue_thread is called directly, so the log can be checked as soon as it returns.
TEST_F(PlayCue, FailuresAreLoggedAtDebugLevelOnly) {
    struct Case {
        const char* what;
        std::function<void(FakeDevice&)> script;
        std::string log;
    };
    const Case cases[] = {
        {"format unreadable", [](FakeDevice& d) { d.format_error = "device gone"; },
         "could not play the Discard cue: device gone"},
        {"32-bit integers", [](FakeDevice& d) { d.format.sample_format = SampleFormat::I32; },
         "could not play the Discard cue: unsupported output sample format: I32"},
        {"64-bit floats", [](FakeDevice& d) { d.format.sample_format = SampleFormat::F64; },
         "could not play the Discard cue: unsupported output sample format: F64"},
        {"build refused", [](FakeDevice& d) { d.build_error = "busy"; },
         "could not play the Discard cue: busy"},
        {"play refused", [](FakeDevice& d) { d.play_error = "suspended"; },
         "could not play the Discard cue: suspended"},
    };
    for (const auto& c : cases) {
        script_speaker(c.script);
        // A new capture in each round keeps the messages of earlier cases out of the exact
        // comparison.
        base::log::Capture log;
        sounds::run_cue_thread(*host_, Cue::Discard);
        EXPECT_EQ(log.messages(TARGET), std::vector<std::string>{c.log}) << c.what;
        EXPECT_TRUE(log.contains(spdlog::level::debug, TARGET, c.log)) << c.what;
    }
    // With no default output there is no device to script, so this case stands outside the table.
    host_->set_default_output(std::nullopt);
    base::log::Capture log;
    sounds::run_cue_thread(*host_, Cue::Start);
    EXPECT_TRUE(
        log.contains(spdlog::level::debug, TARGET, "could not play the Start cue: no default output device"));
}

TEST_F(PlayCue, ThreadAndStreamFailuresAreLogged) {
    // The name is the one the cue's stream is built on in the first test. The refusal lasts until
    // TearDown allows all threads again.
    audio::testing::refuse_threads("orvane-cue");
    base::log::Capture log;
    sounds::play_cue(host_, Cue::Start);
    EXPECT_TRUE(log.contains(spdlog::level::debug, TARGET,
                             "could not spawn the cue thread: Resource temporarily unavailable"));
    sounds::report_stream_error("underrun");
    EXPECT_TRUE(log.contains(spdlog::level::debug, TARGET, "cue stream error: underrun"));
}

} // namespace
