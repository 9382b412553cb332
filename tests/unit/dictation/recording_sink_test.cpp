/*
 * Tests what happens to each microphone chunk of a dictation: its level goes to the bar, its
 * samples to the recording and to the live recognition. The fixture wires a RecordingSink to a
 * headless app, and each test feeds on_chunk or flush_preroll by hand, then reads the level
 * events, the recording and the forwarded sizes. The call made at the cap is only posted, so it
 * takes effect when the app is pumped.
 */
#include "dictation/recording_sink.hpp"
#include "engine_fixture.hpp"
#include "stream/live_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

// Owns the sink together with the shared pieces the tests look into; sink and fixture hold the
// same LiveStream, so closing it here closes it for the sink.
struct SinkFixture : test::EngineFixture {
    SinkFixture() {
        auto executor = app->runtime().executor();
        live = std::make_shared<stream::LiveStream>(base::Channel<stream::AudioItem>(executor),
                                                    base::OneShot<stream::LiveWords>(executor));
        // The cap's call as the lifecycle hands it to the start task for dictation 3.
        auto at_cap = [this] { app->post_main([this] { dictation::deliver_on_main(engine(), 3); }); };
        sink = dictation::RecordingSink{app.get(),
                                        std::make_shared<std::atomic<bool>>(false),
                                        std::make_shared<base::Guarded<dictation::Samples>>(),
                                        std::make_shared<std::atomic<bool>>(false),
                                        live,
                                        at_cap};
    }

    // What reached the live recognition so far (the channel is drained).
    std::vector<std::size_t> forwarded() {
        // Closing the channel lets the loop below finish: chunks already queued still arrive, then
        // receive yields nothing. Call this last in a test, as nothing can be forwarded
        // afterwards.
        live->audio.close();
        std::vector<std::size_t> sizes;
        // The coroutine gets its stream and output list as parameters, which are kept in its
        // frame, and not as captures, which would live in the temporary lambda.
        test::run_to_end(
            *app,
            [](std::shared_ptr<stream::LiveStream> l, std::vector<std::size_t>* out) -> base::Task<void> {
                while (auto item = co_await l->audio.receive()) {
                    if (*item) {
                        out->push_back((*item)->size());
                    }
                }
            }(live, &sizes));
        return sizes;
    }

    std::vector<double> levels() const {
        std::vector<double> out;
        for (const auto& e : app->events_named("dictation://level")) {
            out.push_back(e.payload.get<double>());
        }
        return out;
    }

    std::shared_ptr<stream::LiveStream> live;
    dictation::RecordingSink sink;
};

audio::AudioChunk chunk(std::size_t n, float level, std::int16_t value = 5) {
    return audio::AudioChunk{dictation::Samples(n, value), level};
}

TEST(RecordingSink, PauseRecordsAndForwardsNothing) {
    SinkFixture f;
    dictation::on_chunk(f.sink, chunk(1024, 0.5f));
    f.sink.paused->store(true);
    dictation::on_chunk(f.sink, chunk(1024, 0.25f));
    f.sink.paused->store(false);
    dictation::on_chunk(f.sink, chunk(300, 0.125f));
    // The paused chunk reports level 0 instead of its own 0.25, and its 1024 samples are missing
    // from both sums: 1024 + 300 = 1324.
    EXPECT_THAT(f.levels(), ElementsAre(0.5, 0.0, 0.125));
    EXPECT_EQ(f.sink.recording->get().size(), 1324u);
    EXPECT_THAT(f.forwarded(), ElementsAre(1024, 300));
}

TEST(RecordingSink, TheCapWarnsAndDeliversOnceAndOnlyThatDictation) {
    SinkFixture f;
    f.sink.recording->set(dictation::Samples(dictation::RECORDING_CAP - 1, 0));
    dictation::on_chunk(f.sink, chunk(1024, 0.5f)); // below the cap: appended whole
    // One sample below the cap still admits a whole chunk: cap - 1 + 1024 = cap + 1023. The five
    // chunks after it add nothing but still report their levels, six in all.
    EXPECT_EQ(f.sink.recording->get().size(), dictation::RECORDING_CAP + 1023);
    for (int i = 0; i < 5; ++i) {
        dictation::on_chunk(f.sink, chunk(1024, 0.5f));
    }
    EXPECT_EQ(f.sink.recording->get().size(), dictation::RECORDING_CAP + 1023);
    EXPECT_EQ(f.levels().size(), 6u);
    const auto messages = f.logs.messages(dictation::LOG_TARGET);
    EXPECT_EQ(
        std::count(messages.begin(), messages.end(), "dictation hit the 14400000-sample cap; delivering it"),
        1);

    // The dictation on the air now is another one: the cap's deliver leaves it alone.
    auto other = std::make_shared<dictation::ActiveDictation>();
    other->dictation.id = 4;
    f.state->active.set(other);
    // Exactly one task was posted although five chunks came after the cap was reached. It names
    // dictation 3, so dictation 4 stays on the air.
    EXPECT_EQ(f.app->pump(), 1u);
    EXPECT_TRUE(f.on_air());
    EXPECT_TRUE(f.statuses().empty());

    // When it is still on the air, the deliver finishes it.
    other->dictation.id = 3;
    other->recording = std::make_shared<base::Guarded<dictation::Samples>>();
    dictation::deliver_on_main(f.engine(), 3);
    EXPECT_FALSE(f.on_air());
    ASSERT_FALSE(f.statuses().empty());
    EXPECT_EQ(f.statuses()[0], "processing");
}

TEST(RecordingSink, PrerollGoesFirstInOnePiece) {
    SinkFixture f;
    // An empty pre-roll must not be forwarded as an empty item; the two sizes at the end show that
    // only the real one was.
    dictation::flush_preroll(f.sink.recording, f.live, {});
    dictation::flush_preroll(f.sink.recording, f.live, dictation::Samples(24'000, 1));
    dictation::on_chunk(f.sink, chunk(1024, 0.5f, 2));
    const auto recording = f.sink.recording->get();
    ASSERT_EQ(recording.size(), 25'024u);
    EXPECT_EQ(recording.front(), 1);
    EXPECT_EQ(recording.back(), 2);
    EXPECT_THAT(f.forwarded(), ElementsAre(24'000, 1024));
}

TEST(RecordingSink, AnEndedRecognitionStillLetsTheRecordingGrow) {
    SinkFixture f;
    // Stands for a recognition that is already over: the chunk can no longer be forwarded, but it
    // must still be recorded, since the recording is what an upload would use.
    f.live->audio.close();
    dictation::on_chunk(f.sink, chunk(1024, 0.5f));
    EXPECT_EQ(f.sink.recording->get().size(), 1024u);
}

} // namespace
