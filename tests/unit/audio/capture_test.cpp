/*
 * Runs audio::prepare_capture and audio::start_capture against a scripted fake host, with no real
 * device. Preparing opens the microphone's stream on an audio thread without playing it; starting
 * looks the device up again, refuses if it is no longer the one opened, and then plays it. The
 * tests script failures, hangs and device changes into either step and check the error text, the
 * log and the host's counts of streams built, played and dropped. Streams are dropped on the audio
 * thread, so the tests wait for that count instead of reading it at once.
 */
#include "audio/capture.hpp"
#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "support/fake_audio_host.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;
using test::eventually;
using test::FakeAudioHost;
using test::FakeDevice;

constexpr const char* TARGET = "orvane_desktop_lib::audio";

// The duration limits and the refusal of threads are set through free functions and outlast a
// test, so the fixture puts both back after each one.
class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A device that answers opens within the limit however loaded the machine; the tests of a device
        // that does not answer shorten it.
        base::Durations d;
        d.microphone_open = test::EVENT_LIMIT;
        base::set_durations(d);
        host_->set_inputs({test::fake_microphone("default"), test::fake_microphone("usb")});
        host_->set_default_input(0);
    }

    // The order matters: a thread stuck in a scripted hang can end only once the hangs are
    // released, and the count of open inputs is final only when the audio threads are gone.
    void TearDown() override {
        host_->release_hangs();
        EXPECT_TRUE(eventually([] { return audio::running_threads() == 0; }))
            << "an audio thread was left behind";
        EXPECT_EQ(host_->counts().inputs_open(), 0);
        audio::testing::allow_all_threads();
        base::set_durations(base::Durations{});
    }

    // The 400 ms set here is what the expected messages print as "0.4 s".
    static void shorten_the_open_limit() {
        auto d = base::durations();
        d.microphone_open = 400ms;
        base::set_durations(d);
    }

    // The change is made before the host receives the device, and the device stays first in the
    // list because SetUp made index 0 the default.
    void script_default(const std::function<void(FakeDevice&)>& change) {
        auto device = test::fake_microphone("default");
        change(device);
        host_->set_inputs({device, test::fake_microphone("usb")});
    }

    std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
};

TEST_F(CaptureTest, PreparedOnItsOwnThreadAndSilentUntilStarted) {
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().chain();
    EXPECT_EQ(prepared->requested_id(), std::nullopt);
    EXPECT_EQ(prepared->opened_id(), "fake:default");
    EXPECT_EQ(host_->counts().inputs_built, 1);
    EXPECT_EQ(host_->counts().inputs_played, 0);
    // The stream is built but not yet playing, so the fake host refuses the samples.
    EXPECT_FALSE(host_->feed(std::vector<float>(10, 0.1f))) << "nothing may be delivered before it plays";

    auto capture = audio::start_capture(*host_, std::move(*prepared));
    ASSERT_TRUE(capture) << capture.error().chain();
    auto streams = host_->streams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].built_on, "orvane-audio");
    EXPECT_EQ(streams[0].played_on, "orvane-audio");
    EXPECT_EQ(streams[0].format, (platform::StreamFormat{1, 16'000, SampleFormat::F32}));

    // Before a sink is attached, chunks collect in the pre-roll.
    ASSERT_TRUE(host_->feed(std::vector<float>(1'024 + 10, 0.5f)));
    std::vector<std::int16_t> preroll;
    std::vector<audio::AudioChunk> chunks;
    audio::attach_sink(
        *capture, [&](audio::AudioChunk c) { chunks.push_back(std::move(c)); },
        [&](std::vector<std::int16_t> samples) { preroll = std::move(samples); });
    // Of the 1,034 samples fed, one chunk of 1,024 reaches the pre-roll and 10 stay in the
    // converter. 0.5 of 32,767 is 16,383.5, cut to 16,383.
    EXPECT_EQ(preroll, std::vector<std::int16_t>(1'024, 16'383));
    // 1,014 samples complete the 10 left over into exactly one chunk, so the converter is empty
    // before the flush below.
    ASSERT_TRUE(host_->feed(std::vector<float>(1'014, 0.5f)));
    ASSERT_EQ(chunks.size(), 1u);

    // A flush request hands on the partial chunk; the flag clears only after that.
    capture->request_flush();
    // The request only sets a flag; it is served when the next audio arrives, so a stream that
    // delivers nothing leaves it pending.
    EXPECT_TRUE(capture->flush_pending());
    ASSERT_TRUE(host_->feed(std::vector<float>(100, 0.25f)));
    EXPECT_FALSE(capture->flush_pending());
    ASSERT_EQ(chunks.size(), 2u);
    // The partial chunk has just the 100 samples fed, without padding, and 0.25 of 32,767 is
    // 8,191.75, cut to 8,191.
    EXPECT_EQ(chunks[1].samples, std::vector<std::int16_t>(100, 8'191));

    // Dropping the capture stops the microphone on its own thread.
    *capture = audio::Capture();
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
    EXPECT_EQ(host_->streams()[0].dropped_on, "orvane-audio");
}

// Leaving the inner scope destroys the prepared capture without a start, which must still make its
// audio thread close the stream.
TEST_F(CaptureTest, ADroppedPreparedCaptureNeverPlays) {
    {
        auto prepared = audio::prepare_capture(host_, "fake:usb");
        ASSERT_TRUE(prepared);
        EXPECT_EQ(prepared->opened_id(), "fake:usb");
    }
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
    EXPECT_EQ(host_->counts().inputs_played, 0);
}

TEST_F(CaptureTest, OpeningFailures) {
    struct Case {
        const char* what;
        std::function<void(FakeDevice&)> script;
        std::string chain;
    };
    const Case cases[] = {
        {"format unreadable", [](FakeDevice& d) { d.format_error = "device unplugged"; },
         "reading the microphone's default format: device unplugged"},
        {"24-bit", [](FakeDevice& d) { d.format.sample_format = SampleFormat::I24; },
         "unsupported microphone sample format: I24"},
        {"32-bit integer", [](FakeDevice& d) { d.format.sample_format = SampleFormat::I32; },
         "unsupported microphone sample format: I32"},
        {"64-bit float", [](FakeDevice& d) { d.format.sample_format = SampleFormat::F64; },
         "unsupported microphone sample format: F64"},
        {"stream refused", [](FakeDevice& d) { d.build_error = "device busy"; },
         "opening the microphone: device busy"},
    };
    // Each case begins with a fresh fake device, so one script's fault does not carry over into
    // the next.
    for (const auto& c : cases) {
        script_default(c.script);
        auto prepared = audio::prepare_capture(host_, std::nullopt);
        ASSERT_FALSE(prepared) << c.what;
        EXPECT_EQ(prepared.error().chain(), c.chain) << c.what;
    }
    // With no default input and no id asked for, there is nothing to fall back on.
    host_->set_default_input(std::nullopt);
    auto none = audio::prepare_capture(host_, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().chain(), "no microphone is available");
}

TEST_F(CaptureTest, AThreadThatCannotStartFailsThePreparation) {
    audio::testing::refuse_threads("orvane-audio");
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), "spawning the audio thread");
    // The refusal comes before any stream is built, so there is none to drop.
    EXPECT_EQ(host_->counts().inputs_built, 0);
}

TEST_F(CaptureTest, ADeviceThatDoesNotAnswerFailsTheOpenInTime) {
    script_default([](FakeDevice& d) { d.hang_build = true; });
    shorten_the_open_limit();
    const auto began = std::chrono::steady_clock::now();
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().chain(), "the microphone did not answer within 0.4 s");
    // The bound is far above the 0.4 s limit to allow for a loaded machine, yet it still shows
    // that the call did not wait for the device, which hangs until it is released below.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);

    // When the device comes back, the thread finds nobody waiting, drops the stream and ends.
    host_->release_hangs();
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
    EXPECT_EQ(host_->counts().inputs_played, 0);
}

TEST_F(CaptureTest, ADeviceThatDoesNotStartFailsTheStartInTime) {
    script_default([](FakeDevice& d) { d.hang_play = true; });
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_TRUE(prepared);
    // Shortened only now, so that the preparation, which is expected to succeed, keeps the long
    // limit. It does succeed, because the hang is in playing and not in building.
    shorten_the_open_limit();
    auto capture = audio::start_capture(*host_, std::move(*prepared));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().chain(), "the microphone did not start within 0.4 s");

    host_->release_hangs();
    // The stream was already built when the start gave up, so the thread has to drop it once the
    // play call returns.
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
}

TEST_F(CaptureTest, StartRefusesADeviceThatChangedSincePreparing) {
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_TRUE(prepared);
    // The capture was prepared for the default device and opened "fake:default"; the default is
    // now "fake:usb", and the mismatch is found before anything plays.
    host_->set_default_input(1); // the user picked another default input meanwhile
    auto capture = audio::start_capture(*host_, std::move(*prepared));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().chain(), "the microphone changed after the capture was prepared");
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
    EXPECT_EQ(host_->counts().inputs_played, 0);
}

TEST_F(CaptureTest, APlayFailureComesBackWithItsContext) {
    script_default([](FakeDevice& d) { d.play_error = "device busy"; });
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_TRUE(prepared);
    auto capture = audio::start_capture(*host_, std::move(*prepared));
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().chain(), "starting the microphone: device busy");
    // A failed play also ends the capture: the stream that was built is dropped, not kept for
    // another try.
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
}

TEST_F(CaptureTest, AnUnpluggedChoiceRecordsFromTheDefaultDevice) {
    base::log::Capture log;
    auto prepared = audio::prepare_capture(host_, "fake:gone");
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->requested_id(), "fake:gone");
    EXPECT_EQ(prepared->opened_id(), "fake:default");
    auto capture = audio::start_capture(*host_, std::move(*prepared));
    ASSERT_TRUE(capture) << capture.error().chain();
    const std::string warning =
        "the chosen microphone (fake:gone) is not connected; recording from the default one";
    // The warning comes twice because preparing and starting each look up "fake:gone" and fall
    // back. Both land on the same default device, so the start is not refused as a change.
    EXPECT_EQ(log.messages(TARGET), (std::vector<std::string>{warning, warning}));
}

TEST_F(CaptureTest, ADeviceWithoutAReadableIdCanStillBeOpened) {
    script_default([](FakeDevice& d) { d.endpoint.reset(); });
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->opened_id(), std::nullopt);
    // Neither lookup yields an id, and two missing ids count as the same device. The started
    // capture is a temporary, dropped at the end of this statement.
    EXPECT_TRUE(audio::start_capture(*host_, std::move(*prepared)));

    auto again = audio::prepare_capture(host_, std::nullopt);
    ASSERT_TRUE(again);
    // The second input does have an id, so a missing id against a present one counts as a change.
    host_->set_default_input(1);
    auto refused = audio::start_capture(*host_, std::move(*again));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the microphone changed after the capture was prepared");
}

TEST_F(CaptureTest, StreamErrorsAreLoggedAndTheCaptureGoesOn) {
    auto prepared = audio::prepare_capture(host_, std::nullopt);
    ASSERT_TRUE(prepared);
    auto capture = audio::start_capture(*host_, std::move(*prepared));
    ASSERT_TRUE(capture);
    base::log::Capture log;
    ASSERT_TRUE(host_->stream_error("buffer overrun"));
    EXPECT_TRUE(log.contains(spdlog::level::err, TARGET, "microphone stream error: buffer overrun"));
    // Samples are still accepted after the error, so the stream is neither stopped nor dropped by
    // it.
    EXPECT_TRUE(host_->feed(std::vector<float>(10, 0.0f)));
}

} // namespace
