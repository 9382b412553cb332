/*
 * Runs whole live dictations against a fake recogniser on a local socket. A test sets its time
 * limits and the fake's script, advertises the fake's address, starts the stream, sends audio and
 * finishes, then compares the returned words, the interim events, the log and what the fake
 * received. Words marked whole stand for the dictation; words not whole, or no words, mean the
 * recording is uploaded. Limits have to be set and the address advertised before the start. Most
 * waits are for an observed effect, since the stream runs alongside the test thread.
 */
#include "stream/live_stream.hpp"
#include "stream_fixture.hpp"
#include "support/hostile_inputs.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace stream {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// LiveWords and not in the test namespace below.
void PrintTo(const LiveWords& words, std::ostream* os) {
    *os << '"' << words.text << '"' << (words.whole ? " (whole)" : " (not whole)");
}
} // namespace stream

namespace stream::testing {
namespace {

std::optional<LiveWords> whole(std::string text) { return LiveWords{std::move(text), true}; }
std::optional<LiveWords> partial(std::string text) { return LiveWords{std::move(text), false}; }

using Samples = std::vector<std::int16_t>;

// Gives the little-endian bytes expected on the wire. The cast to unsigned comes first so that the
// shift brings in zeros: -2 becomes 0xFFFE and is written as FE FF.
std::string le_bytes(const Samples& samples) {
    std::string bytes;
    for (std::int16_t s : samples) {
        const auto v = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(v & 0xff));
        bytes.push_back(static_cast<char>(v >> 8));
    }
    return bytes;
}

// 2048 zero bytes are 1024 silent 16-bit samples, as long as one of the 64 ms chunks used further
// down.
const std::string KEEP_ALIVE(2048, '\0');

class LiveStreamTest : public StreamFixture {
  protected:
    static constexpr std::uint64_t ID = 7;

    // The id is stored as current before the stream starts, because interim words are shown only
    // while their dictation is the current one.
    std::shared_ptr<LiveStream> start_live(std::string language = "en") {
        state().current_dictation.store(ID);
        return start(engine(), dictation::DictationStart{ID, pinned()}, std::move(language));
    }

    // Blocks the test thread until the result is in or the wait runs out. The result can be taken
    // once: a second call for the same stream gets nothing.
    std::optional<LiveWords> finish(std::shared_ptr<LiveStream> live) {
        return base::block_on(app_.runtime(), wait_result(std::move(live)));
    }

    // A connection's record is complete only once it has ended, so tests come through here before
    // they look at close details. It checks with EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    std::vector<fake::Connection> wait_ended(const fake::FakeRecogniser& recogniser) {
        EXPECT_TRUE(recogniser.wait_for([](const auto& c) { return !c.empty() && c.back().ended; }));
        return recogniser.connections();
    }
};

TEST_F(LiveStreamTest, StreamsADictationAndHandsOverTheFinalWords) {
    fake::RecogniserOptions options;
    // The environment "st é" and the language "en GB" must arrive form-encoded, as "st+%C3%A9" and
    // "en+GB".
    options.query = std::string("access_token=") + RECOGNISER_TOKEN +
                    "&encounter_id=&language=en+GB&env=st+%C3%A9&service=";
    options.script = {
        fake::say(fake::transcription("hel", false), 1),
        fake::say(fake::alternative("hello", true), 2),
        fake::say(fake::transcription(", wor", false), 2),
        // Arrives during the drain, after the end of the audio.
        fake::say(fake::alternative(", world", true), 2, 100ms),
    };
    fake::FakeRecogniser recogniser(options);
    api::Stt stt;
    stt.environment = "st é";
    stt.department = "Cardiology";
    stt.terms = {"stent"};
    advertise(recogniser.url() + "/", stt);

    auto live = start_live("en GB");
    // The values cover sign and byte order: -32768 goes out as 00 80 and 32767 as FF 7F. The empty
    // chunk sent between them still becomes a frame of its own, as the frame check below shows.
    const Samples first{1, -2, 300}, second{-32768, 32767};
    live->audio.send(first);
    live->audio.send(Samples{});
    live->audio.send(second);
    // Seen, not necessarily last: on a loaded machine the final words may already have followed.
    ASSERT_TRUE(eventually([&] {
        const auto events = interim_events();
        return std::find(events.begin(), events.end(), interim("hello", ", wor")) != events.end();
    }));
    EXPECT_TRUE(live->live->load());

    // The finish begins while ", wor" is still tentative, so the result depends on the drain
    // waiting for the final ", world". Final pieces are joined as they come, with no separator
    // added.
    EXPECT_EQ(finish(live), whole("hello, world"));
    EXPECT_FALSE(live->live->load());

    const auto connections = wait_ended(recogniser);
    ASSERT_EQ(connections.size(), 1u);
    const auto& c = connections[0];
    EXPECT_TRUE(c.accepted) << c.target;
    EXPECT_EQ(c.first_text, R"({"department":"Cardiology","format":"structured medical dictation",)"
                            R"("stt_context":"","terms":["stent"],"topic":"Medical"})");
    EXPECT_EQ(c.binary_frames, (std::vector<std::string>{le_bytes(first), "", le_bytes(second)}));
    EXPECT_TRUE(c.client_closed);
    EXPECT_FALSE(c.close_had_code);

    // Each event carries the settled text and then the tentative text. A final message extends the
    // first and empties the second, and the closing pair of empty strings clears what was shown.
    EXPECT_EQ(interim_events(), (std::vector<nlohmann::json>{interim("", "hel"), interim("hello", ""),
                                                             interim("hello", ", wor"),
                                                             interim("hello, world", ""), interim("", "")}));
    // The token travels in the query of the address, so any log line quoting that address in full
    // would reveal it.
    EXPECT_FALSE(log_mentions(RECOGNISER_TOKEN));
}

TEST_F(LiveStreamTest, WordsNeverGivenAsFinalAreLeftOutAfterTheDrain) {
    auto limits = base::durations();
    // The final "there" is held back for 3000 ms, ten times this limit, so the drain gives up
    // first.
    limits.outstanding_words = 300ms;
    base::set_durations(limits);
    fake::RecogniserOptions options;
    options.script = {
        fake::say(fake::transcription("hello", true), 1),
        fake::say(fake::transcription("there", false), 1),
        fake::say(fake::transcription("there", true), 1, 3000ms),
    };
    fake::FakeRecogniser recogniser(options);
    advertise(recogniser.url());

    auto live = start_live();
    live->audio.send(Samples{5});
    // The second event shows that "there" has been heard as tentative. Finishing earlier could
    // find nothing outstanding and close at once, which is a different path.
    ASSERT_TRUE(eventually([&] { return interim_events().size() == 2; }));
    // Giving up on a tentative word does not spoil the settled ones: "there" is dropped and
    // "hello" still counts as whole.
    EXPECT_EQ(finish(live), whole("hello"));
    EXPECT_TRUE(logged(spdlog::level::info, "the recogniser still had words outstanding after 300ms"));
    const auto c = wait_ended(recogniser)[0];
    EXPECT_TRUE(c.client_closed);
    EXPECT_FALSE(c.close_had_code);
}

TEST_F(LiveStreamTest, NothingPendingClosesAtOnce) {
    fake::FakeRecogniser recogniser;
    advertise(recogniser.url());
    auto live = start_live();
    live->audio.send(Samples{1, 2});
    // The frame has to reach the recogniser before the finish, so that the audio is known to have
    // been sent and simply got no reply. Two almost silent samples are owed none.
    ASSERT_TRUE(
        recogniser.wait_for([](const auto& c) { return !c.empty() && c[0].binary_frames.size() == 1; }));
    EXPECT_EQ(finish(live), std::nullopt); // an empty transcript leads to the upload
    const auto c = wait_ended(recogniser)[0];
    EXPECT_TRUE(c.client_closed);
    EXPECT_FALSE(c.close_had_code);
    EXPECT_FALSE(log_mentions("outstanding"));
    // The clearing event goes out even though no words were ever shown.
    EXPECT_EQ(interim_events(), (std::vector<nlohmann::json>{interim("", "")}));
}

// Its words do not stand for the dictation: the recording is uploaded, and they are kept only in case
// the upload fails.
TEST_F(LiveStreamTest, ARecogniserThatLeavesBeforeTheEndOfTheAudioGivesNoWholeResult) {
    // The recogniser leaves once with a close frame and once by dropping the connection, and both
    // must end the same way. The log is cleared each round so that the first round's warning
    // cannot satisfy the second.
    for (const auto& leave : {fake::close_socket(1), fake::drop_socket(1)}) {
        log_.clear();
        fake::RecogniserOptions options;
        options.script = {fake::say(fake::transcription("hello", true), 1), leave};
        fake::FakeRecogniser recogniser(options);
        advertise(recogniser.url());

        auto live = start_live();
        live->audio.send(Samples{1});
        wait_ended(recogniser);
        // Waiting for the flag to fall makes sure the next chunk is sent after the stream has
        // noticed the departure. Sending then is still allowed.
        ASSERT_TRUE(eventually([&] { return !live->live->load(); }));
        live->audio.send(Samples{2}); // the rest of the dictation, which the recogniser never heard
        EXPECT_EQ(finish(live), partial("hello"));
        EXPECT_TRUE(logged(spdlog::level::warn,
                           "live dictation unavailable, the recording will be uploaded "
                           "instead: the recogniser closed the socket before the audio ended"));
    }
}

// After the recogniser's last words, only sustained speech is owed an answer: a key's click or a knock
// (a chunk or three of loud sound) that it says nothing about leaves its words whole; a quarter of a
// second or more of it does not, though the words are still handed over.
TEST_F(LiveStreamTest, OnlySustainedSoundAfterTheLastWordsIsOwedAnAnswer) {
    auto limits = base::durations();
    // The unanswered case waits out this limit in full, so it is kept short.
    limits.outstanding_words = 300ms; // the answer owed to the speech never comes
    base::set_durations(limits);
    struct Case {
        const char* name;
        std::size_t loud_chunks; // of 64 ms, after the answered words
        std::optional<LiveWords> result;
    };
    // At 64 ms a chunk, three loud chunks are 192 ms, below the quarter second, and five are 320
    // ms, above it.
    const Case cases[] = {
        {"a click", 1, whole("hello")},
        {"a knock", 3, whole("hello")},
        {"more words", 5, partial("hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::RecogniserOptions options;
        options.script = {fake::say(fake::transcription("hello", true), 1)};
        fake::FakeRecogniser recogniser(options);
        advertise(recogniser.url());
        auto live = start_live();
        // This silent chunk draws out "hello". Its event is awaited before any loud chunk is sent,
        // so that all the loud sound counts as coming after the answered words.
        live->audio.send(Samples(1024, 0));
        ASSERT_TRUE(eventually([&] { return !interim_events().empty(); }));
        for (std::size_t i = 0; i < c.loud_chunks; ++i) {
            live->audio.send(Samples(1024, 8000));
        }
        live->audio.send(Samples(1024, 0));
        EXPECT_EQ(finish(live), c.result);
        wait_ended(recogniser);
        // Without this, the next round's wait for an event would be met at once by events from
        // this round, and its loud chunks could go out before "hello".
        app_.clear_events();
    }
}

TEST_F(LiveStreamTest, SkipsMessagesItCannotRead) {
    fake::RecogniserOptions options;
    // In turn: text that is not JSON, a number where the words belong, a repeated key, and a
    // binary frame. The readable message comes last, so its event shows that the stream got past
    // the others, and the exact event list shows that they left no trace.
    options.script = {
        fake::say("not json", 1),
        fake::say(R"({"transcription":5,"is_final":true})", 1),
        fake::say(R"({"transcription":"x","transcription":"y","is_final":true})", 1),
        fake::Step{fake::Step::Action::Binary, "binary", 1, {}},
        fake::say(fake::alternative("fine", true), 1),
    };
    fake::FakeRecogniser recogniser(options);
    advertise(recogniser.url());
    auto live = start_live();
    live->audio.send(Samples{1});
    ASSERT_TRUE(eventually([&] { return !interim_events().empty(); }));
    EXPECT_EQ(finish(live), whole("fine"));
    EXPECT_EQ(interim_events(), (std::vector<nlohmann::json>{interim("fine", ""), interim("", "")}));
}

TEST_F(LiveStreamTest, HostileMessagesAreSkippedOrEndTheLiveText) {
    struct Case {
        std::vector<fake::Step> script;
        std::optional<LiveWords> result;
        std::string warning; // empty: none
    };
    const std::vector<Case> cases = {
        // 1.2 MB of nested arrays is just another message it cannot read.
        {{fake::say(hostile::nested_arrays(600'000), 1), fake::say(fake::alternative("fine", true), 1)},
         whole("fine"),
         ""},
        // A message past the cap fails the read: the recording is uploaded instead.
        {{fake::say(hostile::small_values(5'000'000, "transcription"), 1)},
         std::nullopt,
         fmt::format("live dictation unavailable, the recording will be uploaded instead: the recogniser "
                     "socket failed: a message was larger than {} bytes",
                     base::json::MAX_TEXT_BYTES)},
    };
    // Events are not cleared between the cases, so the one that waits for words has to come before
    // the one that waits for a warning.
    for (const auto& c : cases) {
        fake::RecogniserOptions options;
        options.script = c.script;
        fake::FakeRecogniser recogniser(options);
        advertise(recogniser.url());
        auto live = start_live();
        live->audio.send(Samples{1});
        // The oversized message ends the stream without any words, so that case is recognised by
        // its warning; an event alone would not tell why the stream ended.
        ASSERT_TRUE(eventually([&] {
            return c.warning.empty() ? !interim_events().empty() : logged(spdlog::level::warn, c.warning);
        }));
        EXPECT_EQ(finish(live), c.result);
    }
}

TEST_F(LiveStreamTest, ADictationThatIsNoLongerCurrentKeepsItsWordsButShowsNothing) {
    fake::RecogniserOptions options;
    options.script = {fake::say(fake::transcription("quiet", true), 1)};
    fake::FakeRecogniser recogniser(options);
    advertise(recogniser.url());
    auto live = start_live();
    // The current id moves on before any audio is sent, so the reply is certain to arrive for a
    // dictation that is no longer current. The 4096 loud samples sent next last 256 ms, just over
    // the quarter second that makes an answer owed.
    state().current_dictation.store(ID + 1);
    // Speech, which the finish waits to hear answered: the words come back however late.
    live->audio.send(Samples(4096, 8000));
    ASSERT_TRUE(
        recogniser.wait_for([](const auto& c) { return !c.empty() && c[0].binary_frames.size() == 1; }));
    EXPECT_EQ(finish(live), whole("quiet"));
    EXPECT_TRUE(interim_events().empty());
}

TEST_F(LiveStreamTest, KeepAliveGoesOutOnlyAfterAnIntervalWithoutAudio) {
    auto limits = base::durations();
    // Far longer than the 5 ms between the speech chunks below, which a loaded machine may send late.
    limits.keep_alive = 1000ms;
    base::set_durations(limits);
    fake::FakeRecogniser recogniser;
    advertise(recogniser.url());
    auto live = start_live();

    // Takes a fresh copy of the frames at each call, and gives an empty list until a connection
    // exists.
    auto frames = [&] {
        auto c = recogniser.connections();
        return c.empty() ? std::vector<std::string>{} : c[0].binary_frames;
    };
    // With no audio sent at all, two keep-alives take about two intervals to appear.
    ASSERT_TRUE(eventually([&] { return frames().size() >= 2; }));
    for (const auto& frame : frames()) {
        EXPECT_EQ(frame, KEEP_ALIVE);
    }
    // Speech: no silence may go out between the words.
    const Samples speech(160, 9);
    for (int i = 0; i < 100; ++i) {
        live->audio.send(speech);
        std::this_thread::sleep_for(5ms);
    }
    const std::string spoken = le_bytes(speech);
    ASSERT_TRUE(eventually([&] {
        auto all = frames();
        return std::count(all.begin(), all.end(), spoken) == 100;
    }));
    // One snapshot is used for both the search and the count. Counting starts at the first speech
    // frame because the keep-alives before it are expected.
    const auto sent = frames();
    auto first_speech = std::find(sent.begin(), sent.end(), spoken);
    EXPECT_EQ(std::count(first_speech, sent.end(), KEEP_ALIVE), 0);
    // Quiet again: keep-alives come back.
    ASSERT_TRUE(eventually([&] { return frames().size() >= sent.size() + 1; }));
    EXPECT_EQ(frames().back(), KEEP_ALIVE);
    // The samples are too quiet to be owed an answer and the recogniser gave no words, so there is
    // nothing to hand over.
    EXPECT_EQ(finish(live), std::nullopt);
}

TEST_F(LiveStreamTest, ASlowHandshakeGivesUpAtTheOpenLimit) {
    auto limits = base::durations();
    // The fake holds its handshake for 3000 ms, so the open limit of 200 ms runs out first.
    limits.socket_open = 200ms;
    base::set_durations(limits);
    fake::RecogniserOptions options;
    options.handshake_delay = 3000ms;
    fake::FakeRecogniser recogniser(options);
    advertise(recogniser.url());
    auto live = start_live();
    live->audio.send(Samples{1});
    // No words can have arrived, so this event is the clearing one, sent as the stream gives up.
    ASSERT_TRUE(eventually([&] { return !interim_events().empty(); }));
    EXPECT_EQ(finish(live), std::nullopt);
    EXPECT_TRUE(logged(spdlog::level::warn,
                       "live dictation unavailable, the recording will be uploaded instead: "
                       "the recogniser socket did not open within 200ms"));
    // The fake lists a connection even when its handshake never completes, which is why there is
    // an entry to look at.
    EXPECT_FALSE(recogniser.connections().at(0).accepted);
    EXPECT_FALSE(live->live->load());
}

TEST_F(LiveStreamTest, ASelfSignedRecogniserIsRefused) {
    fake::RecogniserOptions options;
    options.tls = true;
    fake::FakeRecogniser recogniser(options);
    advertise(recogniser.url());
    auto live = start_live();
    EXPECT_EQ(finish(live), std::nullopt);
    bool found = false;
    // Only the start of the warning is compared, since what follows is the underlying cause in the
    // words of the lower layers.
    for (const auto& message : log_.messages(LOG_TARGET)) {
        const std::string prefix = "live dictation unavailable, the recording will be uploaded instead: "
                                   "opening the recogniser socket: ";
        found = found || message.rfind(prefix, 0) == 0;
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(log_mentions(RECOGNISER_TOKEN));
    EXPECT_FALSE(recogniser.connections().at(0).accepted);
}

TEST_F(LiveStreamTest, AFinishThatWaitsTooLongUploadsInstead) {
    auto limits = base::durations();
    // This limits the wait for the result, not the opening of the socket. The handshake takes 1000
    // ms, so the wait ends while the socket is still opening and there are no words to keep.
    limits.live_transcript = 150ms;
    base::set_durations(limits);
    fake::RecogniserOptions options;
    options.handshake_delay = 1000ms;
    fake::FakeRecogniser recogniser(options);
    advertise(recogniser.url());
    auto live = start_live();
    EXPECT_EQ(finish(live), std::nullopt);
    EXPECT_TRUE(logged(spdlog::level::warn,
                       "the recogniser did not finish in time; uploading the recording instead"));
    // The receiver was taken: a second wait finds none and says nothing.
    log_.clear();
    EXPECT_EQ(finish(live), std::nullopt);
    EXPECT_TRUE(log_.records().empty());
}

// The words the recogniser gave as final before the wait ran out are handed over, not whole: the
// recording is uploaded, and they stand where the upload brings nothing back.
TEST_F(LiveStreamTest, AFinishThatWaitsTooLongKeepsTheWordsGivenSoFar) {
    auto limits = base::durations();
    // The three times have to stay in this order: the wait ends at 150 ms, the final "there" comes
    // at 2000 ms, and the drain would give up at 3000 ms. If the drain limit were the shortest,
    // "hello" would come back whole, as in the drain test above.
    limits.live_transcript = 150ms;
    limits.outstanding_words = 3000ms;
    base::set_durations(limits);
    fake::RecogniserOptions options;
    options.script = {
        fake::say(fake::transcription("hello", true), 1),
        fake::say(fake::transcription("there", false), 1),
        fake::say(fake::transcription("there", true), 1, 2000ms),
    };
    fake::FakeRecogniser recogniser(options);
    advertise(recogniser.url());
    auto live = start_live();
    live->audio.send(Samples{5});
    ASSERT_TRUE(eventually([&] { return interim_events().size() == 2; }));
    EXPECT_EQ(finish(live), partial("hello"));
    EXPECT_TRUE(logged(spdlog::level::warn,
                       "the recogniser did not finish in time; uploading the recording instead"));
}

TEST_F(LiveStreamTest, DroppingTheHandleEndsTheAudio) {
    fake::FakeRecogniser recogniser;
    advertise(recogniser.url());
    auto live = start_live();
    // The context text shows that the socket is open, so dropping the handle ends a running stream
    // and not one still connecting.
    ASSERT_TRUE(recogniser.wait_for([](const auto& c) { return !c.empty() && c[0].first_text; }));
    // Letting go of the handle without a finish still leads to an orderly close, with a close
    // frame from the client.
    live.reset();
    const auto c = wait_ended(recogniser)[0];
    EXPECT_TRUE(c.client_closed);
    EXPECT_FALSE(c.close_had_code);
}

TEST_F(LiveStreamTest, WithoutAnAccountNothingIsOpened) {
    // Both the session and the remembered address are removed, so no account is left to use. The
    // check comes before any network traffic: neither the service nor the recogniser hears
    // anything.
    state().session.set(nullptr);
    state().settings.with([](dictation::Settings& s) { s.account_email.reset(); });
    fake::FakeRecogniser recogniser;
    advertise(recogniser.url());
    EXPECT_EQ(finish(start_live()), std::nullopt);
    EXPECT_TRUE(logged(
        spdlog::level::warn,
        "live dictation unavailable, the recording will be uploaded instead: Sign in to Orvane first"));
    EXPECT_TRUE(recogniser.connections().empty());
    EXPECT_TRUE(service_.requests().empty());
}

} // namespace
} // namespace stream::testing
