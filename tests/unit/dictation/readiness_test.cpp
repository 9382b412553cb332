/*
 * Tests how a microphone capture is opened ahead of a dictation and handed to its start, against a
 * fake audio host that counts the streams built, played and dropped. A capture moves one way:
 * prepare_microphone parks it unstarted in state().prepared, warm_microphone takes it from there
 * and runs it as state().warm, and take_warm_capture hands it to the caller or opens another when
 * it does not fit. That work runs on named background threads, so the tests poll before they
 * assert on its results. The time limits and thread refusals are shared by the whole process; the
 * fixture resets them, and drains both slots, after each test.
 */
#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "dictation/readiness.hpp"
#include "playing_cue.hpp"
#include "state/app_state.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_services.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"
#include "support/thread_name.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using dictation::AppState;
using platform::SampleFormat;
using test::eventually;
using test::FakeAudioHost;
using test::FakeDevice;

// Log target that the expected messages are looked up under; a match needs the level and this
// target as well as the text.
constexpr const char* TARGET = "orvane_desktop_lib::dictation";

// The names of this process's threads, as Linux keeps them.
bool has_thread(const std::string& name) {
    // The wanted name goes through shown_thread_name first because Linux keeps only 15 characters:
    // "orvane-warm-reaper" is listed as "orvane-warm-rea".
    auto names = test::thread_names();
    return std::find(names.begin(), names.end(), test::shown_thread_name(name)) != names.end();
}

class Readiness : public ::testing::Test {
  protected:
    // Settings go in before any test acts: a chosen default input, an output that can play cues,
    // and onboarding done, without which prepare_microphone does nothing.
    void SetUp() override {
        // A warm microphone opens, and is taken, within its limits however loaded the machine; the tests
        // of one left untaken or late shorten them.
        base::Durations d;
        d.warm_keep = test::EVENT_LIMIT;
        d.warm_open = test::EVENT_LIMIT;
        d.microphone_open = test::EVENT_LIMIT;
        d.cue_grace = 50ms;
        base::set_durations(d);
        host_->set_inputs({test::fake_microphone("default"), test::fake_microphone("usb")});
        // An index into the list just set: 0 is "default" and 1 is "usb", which a later test makes
        // the default to change the device under a prepared capture.
        host_->set_default_input(0);
        FakeDevice speaker = test::fake_microphone("speaker");
        speaker.format = {1, 48'000, platform::SampleFormat::F32}; // plays a cue's own samples
        host_->set_outputs({speaker});
        host_->set_default_output(0);
        app_.manage(std::make_shared<AppState>());
        // Has to follow manage, because the engine is built from the AppState that state() looks
        // up in the app.
        engine_.emplace(test::make_engine(app_, state()));
        state().settings.with([](dictation::Settings& s) { s.onboarding_complete = true; });
    }

    // Hung device calls are released first, since a thread stuck in one would never end and the
    // wait for zero running threads would run out.
    void TearDown() override {
        host_->release_hangs();
        // Reapers end once they find the slot empty; preparations in flight still park their capture.
        EXPECT_TRUE(eventually([this] {
            state().warm.take();
            state().prepared.take();
            return audio::running_threads() == 0;
        })) << "a thread was left behind";
        // Empties the slots once more for a capture parked between the last take and the moment
        // the thread count read zero; one left here would keep its stream open and fail the next
        // check.
        state().warm.take();
        state().prepared.take();
        EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_open() == 0; }));
        // Refusals and durations are not members of the fixture, so without these two resets they
        // would carry over into the next test.
        audio::testing::allow_all_threads();
        base::set_durations(base::Durations{});
    }

    AppState& state() { return app_.state<AppState>(); }

    // Changes a single limit, named by a pointer to member, on a copy of the current durations, so
    // the long limits from SetUp stay in force for the others.
    static void shorten(std::chrono::milliseconds base::Durations::*limit, std::chrono::milliseconds to) {
        auto d = base::durations();
        d.*limit = to;
        base::set_durations(d);
    }

    // No id stands for following the default input, which is a different choice from naming the
    // device that happens to be the default.
    void choose(std::optional<std::string> id) {
        state().settings.with([&](dictation::Settings& s) {
            s.microphone = id ? std::optional<dictation::Microphone>({*id, "chosen"}) : std::nullopt;
        });
    }

    // Prepares and waits until the capture is parked.
    void prepare() {
        dictation::prepare_microphone(*engine_);
        // Both conditions are needed: the slot may still hold the capture for an earlier choice
        // while the new one is being opened.
        ASSERT_TRUE(
            eventually([this] { return !state().preparing.load() && state().prepared.get().has_value(); }));
    }

    // Declaration order matters: the host pointer comes out of the fakes, the app is built on
    // their services, and the engine, made last in SetUp, is destroyed before the app it works on.
    test::FakeServices fakes_;
    std::shared_ptr<FakeAudioHost> host_ = fakes_.audio;
    test::HeadlessApp app_{fakes_.services()};
    std::optional<dictation::Engine> engine_;
};

TEST_F(Readiness, PreparesTheChosenMicrophoneOnceAndAgainWhenTheChoiceChanges) {
    choose("fake:usb");
    prepare();
    auto slot = state().prepared.get();
    EXPECT_EQ(slot->microphone_id, "fake:usb");
    EXPECT_EQ(slot->capture->opened_id(), "fake:usb");
    EXPECT_EQ(host_->counts().inputs_played, 0) << "prepared, not started";

    // A second call for the same id returns without starting work, which shows at once:
    // `preparing` stays false and the build count stays at 1.
    dictation::prepare_microphone(*engine_);
    EXPECT_FALSE(state().preparing.load());
    EXPECT_EQ(host_->counts().inputs_built, 1) << "one prepared for this id is there already";

    choose(std::nullopt);
    // The test's own copy of the slot shares the old capture; unless it is let go, the stream
    // could not be counted as dropped below.
    slot.reset();
    prepare();
    EXPECT_EQ(state().prepared.get()->microphone_id, std::nullopt);
    EXPECT_EQ(host_->counts().inputs_built, 2);
    EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }))
        << "the other one is dropped";
}

// Two separate conditions block a preparation: onboarding not finished, and a dictation already
// starting. Each is tried alone, and neither call may start a thread.
TEST_F(Readiness, PreparesNothingBeforeOnboardingOrWhileADictationStarts) {
    state().settings.with([](dictation::Settings& s) { s.onboarding_complete = false; });
    dictation::prepare_microphone(*engine_);
    state().settings.with([](dictation::Settings& s) { s.onboarding_complete = true; });
    state().starting.store(true);
    dictation::prepare_microphone(*engine_);
    EXPECT_FALSE(state().preparing.load());
    EXPECT_EQ(audio::running_threads(), 0u);
    EXPECT_EQ(host_->counts().inputs_built, 0);
}

TEST_F(Readiness, APreparationThatEndsWhileADictationStartsIsThrownAway) {
    host_->set_inputs({[] {
        auto d = test::fake_microphone("default");
        // Holds the preparation inside the device's build call, so the test decides what happens
        // before it ends.
        d.hang_build = true;
        return d;
    }()});
    dictation::prepare_microphone(*engine_);
    EXPECT_TRUE(state().preparing.load());
    // Waiting for both threads makes sure the preparation is really under way before `starting` is
    // set; set earlier, it would test the refusal to begin instead.
    ASSERT_TRUE(eventually([] { return has_thread("orvane-prepare") && has_thread("orvane-audio"); }));
    // Made while the first preparation hangs, this call has to return without a second one; the
    // build count of 1 at the end proves it.
    dictation::prepare_microphone(*engine_);
    state().starting.store(true);
    host_->release_hangs();
    ASSERT_TRUE(eventually([this] { return !state().preparing.load(); }));
    EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
    EXPECT_FALSE(state().prepared.get().has_value());
    EXPECT_EQ(host_->counts().inputs_built, 1) << "one preparation at a time";
}

TEST_F(Readiness, PreparationFailuresAreLogged) {
    base::log::Capture log;
    host_->set_default_input(std::nullopt);
    dictation::prepare_microphone(*engine_);
    ASSERT_TRUE(eventually([this] { return !state().preparing.load(); }));
    // Waited for separately, so the test does not depend on whether the message is logged before
    // or after `preparing` is cleared.
    ASSERT_TRUE(eventually([&] { return !log.messages(TARGET).empty(); }));
    EXPECT_TRUE(log.contains(spdlog::level::warn, TARGET,
                             "could not prepare the microphone ahead of time: no microphone is available"));

    // A refused thread fails inside the call itself, so the flag and the message are checked
    // straight away, unlike the missing device above, which is found on the background thread.
    audio::testing::refuse_threads("orvane-prepare");
    dictation::prepare_microphone(*engine_);
    EXPECT_FALSE(state().preparing.load());
    EXPECT_TRUE(log.contains(spdlog::level::warn, TARGET,
                             "could not prepare the microphone: Resource temporarily unavailable"));
}

TEST_F(Readiness, AKeyPressStartsThePreparedCaptureAndTheStartTakesIt) {
    // The warm microphone must outlive this test's steps, however slowly a loaded machine takes them.
    base::Durations d = base::durations();
    d.warm_keep = 30s;
    base::set_durations(d);
    prepare();
    dictation::warm_microphone(*engine_);
    EXPECT_FALSE(state().prepared.get().has_value()) << "the warm microphone took the prepared capture";
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_played == 1; }));
    EXPECT_EQ(host_->counts().inputs_built, 1) << "no second device was opened";
    EXPECT_TRUE(eventually([] { return has_thread("orvane-warm-reaper"); }))
        << "the reaper's name, cut to 15 characters";

    // What it hears before the start takes it is kept as pre-roll.
    ASSERT_TRUE(host_->feed(std::vector<float>(2'048, 0.5f)));
    // Asks for the same choice the press was made with, no id, so the running capture fits and is
    // handed over instead of a new one being opened.
    auto capture = dictation::take_warm_capture(*engine_, std::nullopt);
    ASSERT_TRUE(capture) << capture.error().chain();
    EXPECT_EQ(state().warm.get(), nullptr);
    // The second callback receives the pre-roll, and its size is read right after attach_sink, so
    // it must run before that call returns. The 2'048 samples fed come out as 2'048 16-bit
    // samples: none lost, none doubled.
    std::size_t preroll = 0;
    audio::attach_sink(
        *capture, [](audio::AudioChunk) {}, [&](std::vector<std::int16_t> s) { preroll = s.size(); });
    EXPECT_EQ(preroll, 2'048u);

    // The reaper ends on finding the microphone taken, and leaves it running.
    EXPECT_TRUE(eventually([] { return !has_thread("orvane-warm-rea"); }));
    // No drop at this point means the reaper told a taken microphone from an expired one.
    EXPECT_EQ(host_->counts().inputs_dropped, 0);
}

TEST_F(Readiness, RepeatedPressesOnlyMoveTheDeadline) {
    dictation::warm_microphone(*engine_);
    auto first = state().warm.get()->deadline;
    // Puts a clear gap between the presses, so that the later deadline is strictly greater even on
    // a coarse clock.
    std::this_thread::sleep_for(20ms);
    dictation::warm_microphone(*engine_);
    EXPECT_GT(state().warm.get()->deadline, first);
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_played == 1; }));
    EXPECT_EQ(host_->counts().inputs_built, 1);

    state().starting.store(true); // the hold was recognised: presses do nothing now
    const auto moved = state().warm.get()->deadline;
    dictation::warm_microphone(*engine_);
    EXPECT_EQ(state().warm.get()->deadline, moved);
    state().starting.store(false);
}

TEST_F(Readiness, AnUntakenWarmMicrophoneIsReapedAndTheMicrophonePreparedAgain) {
    shorten(&base::Durations::warm_keep, 200ms);
    // Read before the press sets its deadline, so the measured time can fall below 200 ms only if
    // the reaper acts too early.
    const auto pressed = std::chrono::steady_clock::now();
    dictation::warm_microphone(*engine_);
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_played == 1; }));
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
    const auto reaped = std::chrono::steady_clock::now() - pressed;
    EXPECT_GE(reaped, 200ms) << "not before the deadline";
    EXPECT_EQ(state().warm.get(), nullptr);
    // The reaper prepares the microphone again.
    ASSERT_TRUE(eventually([this] { return state().prepared.get().has_value(); }));
    // Still one played stream: the capture made after the reaping is opened but not started.
    EXPECT_EQ(host_->counts().inputs_played, 1);
}

TEST_F(Readiness, BeforeOnboardingAPressStillOpensTheMicrophoneButNothingIsPreparedAfter) {
    state().settings.with([](dictation::Settings& s) { s.onboarding_complete = false; });
    shorten(&base::Durations::warm_keep, 200ms);
    dictation::warm_microphone(*engine_);
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_played == 1; }));
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }));
    // Once no thread runs, no preparation can still be on its way, so the count of one build and
    // the empty slot are final.
    ASSERT_TRUE(eventually([] { return audio::running_threads() == 0; }));
    EXPECT_EQ(host_->counts().inputs_built, 1);
    EXPECT_FALSE(state().prepared.get().has_value());
}

TEST_F(Readiness, AChangedChoiceWhileTheKeyIsDownOpensTheChosenMicrophone) {
    dictation::warm_microphone(*engine_);
    ASSERT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_played == 1; }));
    base::log::Capture log;
    // The warm capture was opened for no id and the start asks for "fake:usb"; the mismatch makes
    // the call drop the warm one and open the chosen device.
    auto capture = dictation::take_warm_capture(*engine_, "fake:usb");
    ASSERT_TRUE(capture) << capture.error().chain();
    EXPECT_TRUE(log.contains(spdlog::level::info, TARGET,
                             "the microphone changed while the key was down; opening the chosen one"));
    auto streams = host_->streams();
    // Streams are listed in the order they were built: the warm one at 0, its replacement at 1.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].endpoint, "usb");
    EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; })) << "the warm one stops";
}

TEST_F(Readiness, AWarmMicrophoneThatIsLateIsReplacedByAFreshOne) {
    host_->set_inputs({[] {
        auto d = test::fake_microphone("default");
        d.hang_build = true;
        return d;
    }()});
    // Only the wait for the warm capture is cut short; the replacement hangs in the same way but
    // has the long microphone_open limit.
    shorten(&base::Durations::warm_open, 300ms);
    dictation::warm_microphone(*engine_);
    base::log::Capture log;
    std::optional<base::Result<audio::Capture>> capture;
    // Runs on its own thread because the call blocks until the replacement opens, and that needs
    // this thread to release the hang. It may do so only after the warning, or the warm capture
    // would arrive in time.
    std::thread start([&] { capture = dictation::take_warm_capture(*engine_, std::nullopt); });
    ASSERT_TRUE(eventually([&] {
        return log.contains(spdlog::level::warn, TARGET,
                            "the microphone opened on the key press was not ready; opening another");
    }));
    host_->release_hangs();
    start.join();
    ASSERT_TRUE(*capture) << capture->error().chain();
    // The late warm capture stops as soon as it is delivered; the fresh one stays.
    EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_built == 2 && c.inputs_open() == 1; }));
}

// The error raised on the warm thread travels through the slot to whoever takes the capture, with
// its context in front of the device's own words. A build that fails is not counted as built.
TEST_F(Readiness, AFailedWarmMicrophoneFailsTheStartWithItsError) {
    host_->set_inputs({[] {
        auto d = test::fake_microphone("default");
        d.build_error = "device busy";
        return d;
    }()});
    dictation::warm_microphone(*engine_);
    auto capture = dictation::take_warm_capture(*engine_, std::nullopt);
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().chain(), "opening the microphone: device busy");
    EXPECT_EQ(host_->counts().inputs_built, 0);
}

// The press uses up the prepared capture even though its thread is refused: nothing goes back into
// the slot and the stream is dropped.
TEST_F(Readiness, AWarmThreadThatCannotStartLeavesTheSlotEmpty) {
    prepare();
    audio::testing::refuse_threads("orvane-warm");
    base::log::Capture log;
    dictation::warm_microphone(*engine_);
    EXPECT_TRUE(
        log.contains(spdlog::level::warn, TARGET,
                     "could not open the microphone ahead of the gesture: Resource temporarily unavailable"));
    EXPECT_EQ(state().warm.get(), nullptr);
    EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }))
        << "the prepared one is dropped";
}

// Without a reaper nothing would close the microphone at its deadline, so the press gives it up at
// once. Two builds result: the abandoned warm capture and the one prepared afterwards.
TEST_F(Readiness, AWarmMicrophoneNobodyCanWatchIsDroppedAtOnce) {
    audio::testing::refuse_threads("orvane-warm-reaper");
    base::log::Capture log;
    dictation::warm_microphone(*engine_);
    EXPECT_TRUE(log.contains(spdlog::level::warn, TARGET,
                             "could not watch the warm microphone: Resource temporarily unavailable"));
    EXPECT_EQ(state().warm.get(), nullptr);
    // The warm capture stops when it is delivered, and the microphone is prepared again.
    ASSERT_TRUE(eventually([this] { return state().prepared.get().has_value(); }));
    EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_built == 2 && c.inputs_open() == 1; }));
}

TEST_F(Readiness, WithoutAWarmMicrophoneThePreparedCaptureIsUsedWhenItFits) {
    prepare();
    auto capture = dictation::take_warm_capture(*engine_, std::nullopt);
    ASSERT_TRUE(capture);
    EXPECT_EQ(host_->counts().inputs_built, 1);
    EXPECT_FALSE(state().prepared.get().has_value());

    prepare();
    auto other = dictation::take_warm_capture(*engine_, "fake:usb");
    ASSERT_TRUE(other);
    EXPECT_EQ(host_->streams().back().endpoint, "usb");
    // The first capture is still held by this test, so the single drop can only be the prepared
    // one that did not fit.
    EXPECT_TRUE(host_->wait_for([](const auto& c) { return c.inputs_dropped == 1; }))
        << "prepared for another id";
}

TEST_F(Readiness, APreparedCaptureThatWillNotStartIsReplacedOnce) {
    prepare();
    // The prepared capture was opened on "default" while no id was chosen. Moving the default to
    // "usb" leaves its id a match, so it is tried, refuses to start, and a fresh one is opened on
    // the new default.
    host_->set_default_input(1);
    base::log::Capture log;
    auto capture = dictation::take_warm_capture(*engine_, std::nullopt);
    ASSERT_TRUE(capture) << capture.error().chain();
    EXPECT_TRUE(
        log.contains(spdlog::level::warn, TARGET,
                     "the prepared microphone would not start: the microphone changed after the capture "
                     "was prepared"));
    EXPECT_EQ(host_->streams().back().endpoint, "usb");
}

// With sounds off the request has to end before any thread or output stream exists. With sounds
// on, the cue is recognised by its samples and its stream is built on the cue thread.
TEST_F(Readiness, CuesFollowTheSoundsSetting) {
    state().settings.with([](dictation::Settings& s) { s.sounds = false; });
    dictation::play_cue(*engine_, sounds::Cue::Start);
    EXPECT_EQ(audio::running_threads(), 0u);
    EXPECT_EQ(host_->counts().outputs_built, 0);

    state().settings.with([](dictation::Settings& s) { s.sounds = true; });
    dictation::play_cue(*engine_, sounds::Cue::Discard);
    EXPECT_EQ(test::playing_cue(*host_, 1), sounds::Cue::Discard);
    EXPECT_EQ(host_->counts().outputs_built, 1);
    EXPECT_EQ(host_->streams()[0].built_on, "orvane-cue");
}

} // namespace
