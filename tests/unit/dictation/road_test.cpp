// The whole road of a dictation in one process: the headless App, the scripted microphone, the fake
// recogniser and the fake service on loopback sockets, and the paste fakes.
#include "api/device.hpp"
#include "api/records.hpp"
#include "audio/wav.hpp"
#include "dictation/delivery.hpp"
#include "dictation/lifecycle.hpp"
#include "dictation/paste_turn.hpp"
#include "engine_fixture.hpp"
#include "overlay/bar_window.hpp"
#include "platform/keyboard_hook.hpp"
#include "playing_cue.hpp"
#include "recogniser/fake_recogniser.hpp"
#include "service/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using hotkey::Gesture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Log targets the assertions look under: messages about starting, finishing and pasting go to the
// first, those about keeping a dictation to the second.
constexpr const char* DICTATION = "orvane_desktop_lib::dictation";
constexpr const char* HISTORY = "orvane_desktop_lib::history";

// 16 kHz of a 440 Hz tone, in buffers of one chunk.
std::vector<std::int16_t> tone(std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        // The peak of 8000 fits easily in 16 bits. Sample 0 is 0 and sample 9, about a quarter of
        // a period in, is 7999.
        out[i] = static_cast<std::int16_t>(
            8000 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000.0));
    }
    return out;
}

using fake::form_parts;
using fake::FormPart;

// Keeps the parts in the order they were sent, so tests can pin the order as well as the set.
std::vector<std::string> names(const std::vector<FormPart>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        out.push_back(p.name);
    }
    return out;
}

std::map<std::string, std::string> fields(const std::vector<FormPart>& parts) {
    std::map<std::string, std::string> out;
    for (const auto& p : parts) {
        // The audio part holds WAV bytes and is checked by size and type instead; the rest are
        // short texts. Should a name come twice, the later value wins.
        if (p.name != "audio") {
            out[p.name] = p.body;
        }
    }
    return out;
}

// One scripted step: after the first audio frame the recogniser answers "hello world", and then it
// has nothing more to say.
fake::RecogniserOptions recogniser_script() {
    fake::RecogniserOptions options;
    options.script = {fake::say(fake::transcription("hello world", true), 1)};
    return options;
}

// The words the recogniser sent, as the bar saw them.
bool heard(const test::HeadlessApp& app, const std::string& words) {
    // Searches the events recorded since the start of the test or the last clear_events, so words
    // from an earlier dictation count too. A payload without "text" reads as empty and does not
    // throw.
    for (const auto& e : app.events_named("dictation://interim")) {
        if (e.payload.value("text", "") == words) {
            return true;
        }
    }
    return false;
}

// What the engine tells the keyboard hook about Escape, last wish first.
class EscapeWishes final : public platform::KeyboardHook {
  public:
    void set_escape_wanted(bool wanted) override {
        // Locked so that a wish may come from another thread than the one that reads it.
        std::lock_guard lock(mutex_);
        wishes_.push_back(wanted);
    }
    void capture_changed() override {}
    std::optional<bool> last() const {
        std::lock_guard lock(mutex_);
        // With no wish yet the result is empty, which equals neither true nor false, so a hook
        // that was never told anything fails the comparison.
        return wishes_.empty() ? std::nullopt : std::optional<bool>(wishes_.back());
    }

  private:
    mutable std::mutex mutex_;
    std::vector<bool> wishes_;
};

// Runs a real engine between fakes: gestures go in, samples are fed to the microphone, and results
// are read from the bar's statuses, the paste list, the log and the requests the service received.
// Work for the main thread moves only while the app is pumped, so waits go through pump_until and
// not through a plain sleep.
class Road : public ::testing::Test {
  protected:
    Road() : recogniser_(recogniser_script()) {
        // Made in the body, after the service and the recogniser, because the settings and the
        // cached record need their addresses.
        f_ = std::make_unique<test::EngineFixture>();
        f_->state->settings.with([&](dictation::Settings& s) { s.base_url = service_.base_url(); });
        advertise(recogniser_.url());
        // Notes what the clipboard holds at the moment the paste keystroke is sent, which is the
        // text the target window would receive. "<nothing>" marks a keystroke sent with an empty
        // clipboard.
        f_->desktop.keystroke->on_send([this] {
            std::lock_guard lock(mutex_);
            pasted_.push_back(f_->desktop.clipboard->contents().value_or("<nothing>"));
        });
    }
    ~Road() override {
        // The HTTP transfers of background work (history uploads, settings refreshes) must end before
        // this test's run time goes: wait until the service has been quiet for a while.
        std::size_t seen = service_.requests().size();
        // Needs four rounds of 50 ms in a row without a new request, 200 ms in all; any new
        // request sets the count back to 0. The app is pumped each round so that work waiting for
        // the main thread can still send its request.
        for (int quiet = 0; quiet < 4;) {
            std::this_thread::sleep_for(50ms);
            f_->app->pump();
            const std::size_t now = service_.requests().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        // Let go here, before the members are destroyed in reverse order: the mutex and the paste
        // list are declared after it, and the keystroke callback uses both.
        f_.reset();
    }

    // The service and the cache both name this recogniser address (the start's settings refresh
    // fetches the record anew).
    void advertise(const std::string& url) {
        nlohmann::json record{{"default_language", "en-GB"},
                              {"default_note_template_id", 1},
                              {"note_templates", nlohmann::json::array()},
                              {"note_template_folders", nlohmann::json::array()},
                              {"stt", {{"websocket_url", url}}},
                              {"desktop_preferences", nlohmann::json::object()}};
        // A default reply answers every request to the path, and each start may refresh the
        // record. A scripted reply, as the tests use for a single upload, serves one request and
        // then gives way to the default.
        service_.set_default("GET", "/api/v1/dictation/bootstrap", fake::json_reply(200, record));
        auto cached = std::make_shared<api::Bootstrap>();
        cached->default_language = "en-GB";
        cached->default_note_template_id = 1;
        cached->stt.websocket_url = url;
        // The cache is filled as well because a start uses it at once; the refresh from the
        // service only lands later.
        f_->state->bootstrap.set(cached);
    }

    // A gesture only sets the start going, so this pumps until the dictation is on the air. A
    // failed ASSERT in here ends this helper, not the test that called it.
    void go_on_air(Gesture gesture) {
        dictation::on_gesture(f_->engine(), gesture);
        ASSERT_TRUE(f_->app->pump_until([&] { return f_->on_air(); })) << "never on the air";
        // The start task clears `starting` just after it put the dictation on the air; a gesture before
        // that would meet a start still on its way.
        ASSERT_TRUE(f_->app->pump_until([&] { return !f_->state->starting.load(); }));
    }

    // Two held dictations finished one after the other: the first goes to the upload, whose reply takes
    // `delay`; the second is live and ready first.
    void two_dictations(std::chrono::milliseconds delay) {
        // Nothing answers at this address, so the live recognition cannot begin and the first
        // dictation has to be uploaded.
        advertise("ws://127.0.0.1:9");
        // Keeping this pointer makes the wait below reliable: the refresh stores a new object, and
        // while the old one is held its address cannot be used again.
        const auto advertised = f_->state->bootstrap.get();
        auto slow = fake::json_reply(200, {{"transcript", "first words"}, {"text", "First."}});
        // Holds back the head of the reply, so the second dictation has its text ready while the
        // first still waits for the service.
        slow.delay_head = delay;
        service_.script("POST", "/api/v1/dictation/transcribe", slow);
        go_on_air(Gesture::HoldStart);
        speak(8192);
        dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
        ASSERT_TRUE(service_.wait_for_requests(1));
        // The first start refreshes the record: let that land before the second advertisement, or a
        // late reply brings the dead recogniser back.
        ASSERT_TRUE(f_->app->pump_until([&] { return f_->state->bootstrap.get() != advertised; }))
            << "the start's refresh never landed";

        advertise(recogniser_.url());
        go_on_air(Gesture::HoldStart);
        speak(8192);
        // Only the second dictation waits for words, as the first has no recogniser to give any.
        wait_heard();
        dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    }

    // Waits until the recogniser's words reached the bar, so that the key's release finds them there.
    void wait_heard() {
        ASSERT_TRUE(f_->app->pump_until([&] { return heard(*f_->app, "hello world"); })) << "no words heard";
    }

    // Feeds the microphone in chunks; the recogniser sees them as binary frames. The words are the first
    // `spoken` samples (the tone), the rest is silence: the recogniser's words after the first frame
    // answer all the speech there is, so that they stand for the whole dictation.
    void speak(std::size_t samples, std::size_t spoken = 1024) {
        auto audio = tone(samples);
        // speak(4096) gives 1,024 samples of tone and 3,072 of silence, sent as four chunks. The
        // smaller of the two counts is taken so that the fill never starts past the end when fewer
        // samples than `spoken` are asked for.
        std::fill(audio.begin() + static_cast<std::ptrdiff_t>(std::min(spoken, samples)), audio.end(), 0);
        for (std::size_t at = 0; at < audio.size(); at += 1024) {
            // The last chunk is shorter when the length is not a multiple of 1024.
            const auto end = std::min(audio.size(), at + 1024);
            ASSERT_TRUE(f_->audio->feed(std::vector<std::int16_t>(audio.begin() + at, audio.begin() + end)));
        }
    }

    // A held dictation into a recogniser that gives its first words ("First sentence.") and then falls
    // silent, doing `after_first_words`, while the speech goes on; then the key's release.
    std::unique_ptr<fake::FakeRecogniser>
    dictate_to_a_silent_recogniser(std::vector<fake::Step> after_first_words = {}) {
        fake::RecogniserOptions options;
        // The words come after the first frame, and any extra steps follow them; with none the
        // recogniser stays connected and says nothing more.
        options.script = {fake::say(fake::transcription("First sentence.", true), 1)};
        options.script.insert(options.script.end(), after_first_words.begin(), after_first_words.end());
        auto quiet = std::make_unique<fake::FakeRecogniser>(options);
        advertise(quiet->url());
        go_on_air(Gesture::HoldStart);
        speak(1024);
        EXPECT_TRUE(f_->app->pump_until([&] { return heard(*f_->app, "First sentence."); }));
        // All of this is tone, so it is speech the recogniser owes an answer for and never
        // answers. With the first chunk the recording is 9,216 samples long, or 0.576 s.
        speak(8192, 8192);
        dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
        // The caller has to keep the recogniser until the dictation is over; destroyed earlier, it
        // would be gone instead of silent, which is another case.
        return quiet;
    }

    // A held dictation whose words the bar has shown, then the key's release.
    void dictate_held() {
        go_on_air(Gesture::HoldStart);
        speak(4096);
        wait_heard();
        dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    }

    bool wait_failure_shown(const char* message) {
        const std::string shown = std::string("error: ") + message;
        // Compares the newest status only, so the wait must begin while the failure is still on
        // the bar, before it returns to idle.
        return f_->app->pump_until([&] { return !f_->statuses().empty() && f_->statuses().back() == shown; });
    }

    bool wait_idle(std::chrono::milliseconds limit = test::EVENT_LIMIT) {
        return f_->app->pump_until(
            [&] {
                const auto s = f_->statuses();
                // The status alone is not enough: "idle" may be left from an earlier dictation
                // while a new one is starting or on the air. The check for an empty list covers a
                // test that has shown nothing yet.
                return !s.empty() && s.back() == "idle" && !f_->state->starting.load() && !f_->on_air();
            },
            limit);
    }

    bool wait_pasted(std::size_t count, std::chrono::milliseconds limit = test::EVENT_LIMIT) {
        return f_->app->pump_until(
            [&] {
                std::lock_guard lock(mutex_);
                // Satisfied by more pastes than asked for, so tests that care about the exact
                // number compare the whole list afterwards.
                return pasted_.size() >= count;
            },
            limit);
    }

    std::vector<std::string> pasted() {
        std::lock_guard lock(mutex_);
        return pasted_;
    }

    int turn_releases() {
        auto turn = f_->state->paste_turn.get();
        // -1 means that no finish has taken a paste turn yet, which keeps it apart from a turn
        // that was never released. Tests expect 1: a turn released twice is as wrong as one left
        // held.
        return turn ? turn->releases() : -1;
    }

    bool logged(spdlog::level::level_enum level, const char* target, const std::string& message) {
        return f_->logs.contains(level, target, message);
    }

    std::optional<fake::Request> wait_request(const std::string& path,
                                              std::chrono::milliseconds limit = test::EVENT_LIMIT) {
        std::optional<fake::Request> found;
        // Pumps while it waits, because the upload may need the main thread to get going. It gives
        // the first matching request, or nothing once the limit has passed.
        f_->app->pump_until(
            [&] {
                auto requests = service_.requests_to("POST", path);
                if (!requests.empty()) {
                    found = requests.front();
                }
                return found.has_value();
            },
            limit);
        return found;
    }

    // The servers are declared before the engine fixture so that they outlive it, whatever
    // requests or connections it still has.
    fake::FakeService service_;
    fake::FakeRecogniser recogniser_;
    std::unique_ptr<test::EngineFixture> f_;
    std::mutex mutex_;
    std::vector<std::string> pasted_;
};

TEST_F(Road, HeldDictationIsDeliveredLiveAndKept) {
    f_->desktop.focus->set_kind(platform::FocusKind::Text);
    go_on_air(Gesture::HoldStart);
    // 51,200 samples at 16 kHz are 3.2 s, the figure that returns below in the log, in duration_ms
    // and in the size of the audio.
    speak(51'200);
    wait_heard();
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);

    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("hello world"));
    EXPECT_EQ(f_->desktop.windows->raised(), std::vector<platform::WindowHandle>{0x51});
    ASSERT_TRUE(wait_idle());
    // The bytes at the end are the UTF-8 form of an ellipsis. The full list also shows that no
    // copy offer follows a paste into a text field.
    EXPECT_THAT(f_->statuses(),
                ElementsAre("preparing", "listening", "processing: Finishing\xE2\x80\xA6", "idle"));
    EXPECT_TRUE(logged(spdlog::level::info, DICTATION, "3.2s of dictation delivered live (11 characters)"));
    EXPECT_TRUE(
        logged(spdlog::level::info, DICTATION,
               "finish: pasted into \"Notes\" (hwnd 0x51, pid 42); the keyboard was in a text field"));
    EXPECT_EQ(turn_releases(), 1);
    // The live words are used as they are: no upload for a transcript, and no layout, since a held
    // dictation has no template.
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/transcribe"), IsEmpty());
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/format"), IsEmpty());

    auto kept = wait_request("/api/v1/dictation/record");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->header("Authorization"), "Bearer access-1");
    const auto parts = form_parts(*kept);
    EXPECT_THAT(names(parts), ElementsAre("audio", "transcript", "text", "language", "duration_ms", "gesture",
                                          "device_name"));
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].file_name, "dictation.wav");
    EXPECT_EQ(parts[0].content_type, "audio/wav");
    // 44 bytes of WAV header and two bytes for each of the 51,200 samples.
    EXPECT_EQ(parts[0].body.size(), 102'444u);
    EXPECT_EQ(parts[0].body.substr(0, 4), "RIFF");
    const auto form = fields(parts);
    EXPECT_EQ(form.at("transcript"), "hello world");
    EXPECT_EQ(form.at("text"), "hello world");
    EXPECT_EQ(form.at("language"), "en-GB");
    EXPECT_EQ(form.at("duration_ms"), "3200");
    EXPECT_EQ(form.at("gesture"), "hold");
    EXPECT_EQ(form.at("device_name"), api::device_label());
    EXPECT_TRUE(
        f_->app->pump_until([&] { return logged(spdlog::level::info, HISTORY, "kept 3.2s of dictation"); }));
}

// Off the air is not over: the finish counts as under way (the update's restart waits for it) until its
// history upload has its answer.
TEST_F(Road, TheFinishIsUnderWayUntilItsHistoryUploadEnds) {
    auto slow = fake::json_reply(200, nlohmann::json::object());
    // Long enough to catch the moment between leaving the air and the upload's answer, when
    // `finishing` has to read 1.
    slow.delay_head = 2s;
    service_.script("POST", "/api/v1/dictation/record", slow);
    EXPECT_EQ(f_->state->finishing.load(), 0u);
    dictate_held();
    ASSERT_TRUE(wait_request("/api/v1/dictation/record"));
    EXPECT_FALSE(f_->on_air());
    EXPECT_EQ(f_->state->finishing.load(), 1u);
    ASSERT_TRUE(
        f_->app->pump_until([&] { return logged(spdlog::level::info, HISTORY, "kept 0.3s of dictation"); }));
    EXPECT_TRUE(f_->app->pump_until([&] { return f_->state->finishing.load() == 0; }));
}

TEST_F(Road, LatchedDictationIsLaidOutUnderItsTemplateAndOffersACopy) {
    f_->state->settings.with([](dictation::Settings& s) {
        s.template_chosen = true;
        s.note_template_id = 12;
    });
    service_.script("POST", "/api/v1/dictation/format",
                    fake::json_reply(200, {{"text", "Plan: hello world."}}));
    // With no known text field under the keyboard the paste may have gone nowhere, so the bar
    // shows "pasted" and offers the text for copying.
    f_->desktop.focus->set_kind(platform::FocusKind::None);

    go_on_air(Gesture::DoubleTap);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd); // a latched dictation ignores the release
    EXPECT_TRUE(f_->on_air());
    speak(16'384);
    wait_heard();
    dictation::on_gesture(f_->engine(), Gesture::Tap);

    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("Plan: hello world."));
    auto format = service_.requests_to("POST", "/api/v1/dictation/format");
    ASSERT_EQ(format.size(), 1u);
    // The live transcript is sent for layout with the chosen template, 12. The keys are in
    // alphabetical order because the JSON library sorts them.
    EXPECT_EQ(format[0].body, R"({"language":"en-GB","note_template_id":12,"text":"hello world"})");
    ASSERT_TRUE(f_->app->pump_until([&] { return f_->statuses().back() == "pasted"; }));
    // The text is kept for the copy button only as long as the offer stands; it must be gone again
    // once the bar is idle.
    EXPECT_EQ(f_->state->last_text.get(), "Plan: hello world.");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(f_->state->last_text.get(), std::nullopt);
    EXPECT_EQ(turn_releases(), 1);

    auto kept = wait_request("/api/v1/dictation/record");
    ASSERT_TRUE(kept);
    const auto parts = form_parts(*kept);
    EXPECT_THAT(names(parts), ElementsAre("audio", "transcript", "text", "language", "duration_ms", "gesture",
                                          "device_name", "note_template_id"));
    const auto form = fields(parts);
    // History keeps both forms: the words as recognised and the text as laid out and pasted.
    EXPECT_EQ(form.at("transcript"), "hello world");
    EXPECT_EQ(form.at("text"), "Plan: hello world.");
    EXPECT_EQ(form.at("gesture"), "latched");
    EXPECT_EQ(form.at("note_template_id"), "12");
    // 16,384 samples / 16 = 1,024 ms.
    EXPECT_EQ(form.at("duration_ms"), "1024");
}

TEST_F(Road, WithoutTheRecogniserTheRecordingIsUploaded) {
    advertise("ws://127.0.0.1:9");
    f_->state->settings.with([](dictation::Settings& s) { // a held dictation has no template all the same
        s.template_chosen = true;
        s.note_template_id = 5;
    });
    service_.script("POST", "/api/v1/dictation/transcribe",
                    fake::json_reply(200, {{"transcript", "uploaded words"}, {"text", ""}}));
    go_on_air(Gesture::HoldStart);
    speak(51'200);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);

    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("uploaded words")); // a blank text falls back to the transcript
    // The size counts the whole WAV file in units of 1024 bytes: 102,444 / 1024 is 100.04, shown
    // as 100.
    EXPECT_TRUE(logged(spdlog::level::info, DICTATION, "uploading 3.2s of dictation (100 kB)"));
    auto upload = service_.requests_to("POST", "/api/v1/dictation/transcribe");
    ASSERT_EQ(upload.size(), 1u);
    const auto parts = form_parts(upload[0]);
    EXPECT_THAT(names(parts), ElementsAre("audio", "language", "cleanup"));
    EXPECT_EQ(parts[0].body.size(), 102'444u);
    EXPECT_EQ(parts[0].file_name, "dictation.wav");
    EXPECT_EQ(parts[0].content_type, "audio/wav");
    // Neither the chosen template 5 nor cleanup is asked for: both belong to latched dictations.
    EXPECT_EQ(fields(parts),
              (std::map<std::string, std::string>{{"language", "en-GB"}, {"cleanup", "false"}}));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

// A recogniser that gives its first words and then falls silent, reading the audio or not, has not
// heard the rest: the recording is uploaded, and the whole text is pasted and kept.
TEST_F(Road, ARecogniserThatFallsSilentAfterItsFirstWordsHasTheRecordingUploaded) {
    const std::string whole = "First sentence. Second sentence.";
    service_.set_default("POST", "/api/v1/dictation/transcribe",
                         fake::json_reply(200, {{"transcript", whole}, {"text", whole}}));
    struct Case {
        const char* what;
        std::vector<fake::Step> after_first_words;
    };
    // The second recogniser also stops reading its socket, so the sending side may stall; the
    // outcome has to be the same.
    const Case cases[] = {{"reading the audio", {}}, {"not reading the audio", {fake::deafen(1)}}};
    std::size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both rounds log the same messages and show the same first words, so the records are
        // cleared; otherwise the second round could pass on what the first one left.
        f_->logs.clear();
        f_->app->clear_events();
        const auto quiet = dictate_to_a_silent_recogniser(c.after_first_words);

        // `round` goes up here and then serves as the expected number of history uploads, because
        // pastes and requests add up over both cases.
        ASSERT_TRUE(wait_pasted(++round));
        EXPECT_EQ(pasted().back(), whole);
        EXPECT_TRUE(logged(spdlog::level::warn, "orvane_desktop_lib::stream",
                           "live dictation unavailable, the recording will be uploaded instead: the "
                           "recogniser had not answered the last speech 300ms after the end of the audio"));
        // 9,216 samples are 0.576 s, and 18,432 bytes with the 44 of the header come to 18 kB.
        EXPECT_TRUE(logged(spdlog::level::info, DICTATION, "uploading 0.6s of dictation (18 kB)"));
        ASSERT_TRUE(f_->app->pump_until(
            [&] { return service_.requests_to("POST", "/api/v1/dictation/record").size() == round; }));
        const auto form = fields(form_parts(service_.requests_to("POST", "/api/v1/dictation/record").back()));
        EXPECT_EQ(form.at("transcript"), whole);
        EXPECT_EQ(form.at("text"), whole);
        ASSERT_TRUE(wait_idle());
    }
    EXPECT_EQ(service_.requests_to("POST", "/api/v1/dictation/transcribe").size(), 2u);
}

// Its words are not thrown away when the upload that should have replaced them fails: they are pasted,
// and the failure is logged.
TEST_F(Road, AFailedUploadAfterTheRecogniserFellSilentDeliversItsWords) {
    // Set as the default and not scripted once, so a second attempt would fail too; the count
    // below shows that there is just one.
    service_.set_default("POST", "/api/v1/dictation/transcribe", fake::json_reply(500, {{"error", "busy"}}));
    const auto quiet = dictate_to_a_silent_recogniser();

    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("First sentence."));
    EXPECT_EQ(service_.requests_to("POST", "/api/v1/dictation/transcribe").size(), 1u);
    // "First sentence." has 15 characters. The failure is logged as a warning because the user
    // still gets text; the error line checked next is for a dictation that ends with none.
    EXPECT_TRUE(
        logged(spdlog::level::warn, DICTATION,
               "could not transcribe the recording: busy; delivering the 15 characters recognised live "
               "instead"));
    EXPECT_FALSE(
        f_->logs.contains(spdlog::level::err, DICTATION, "could not transcribe the dictation: busy"));
    ASSERT_TRUE(wait_idle());
}

// Nor when the upload comes back with no words: the recogniser's words are pasted, and that is logged.
TEST_F(Road, AnEmptyTranscriptionAfterTheRecogniserFellSilentDeliversItsWords) {
    // A transcript of one space counts as empty, just like a text of no length.
    service_.set_default("POST", "/api/v1/dictation/transcribe",
                         fake::json_reply(200, {{"transcript", " "}, {"text", ""}}));
    const auto quiet = dictate_to_a_silent_recogniser();

    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("First sentence."));
    EXPECT_TRUE(logged(spdlog::level::warn, DICTATION,
                       "the transcription of the recording came back empty; delivering the 15 characters "
                       "recognised live instead"));
    ASSERT_TRUE(wait_idle());
}

// A recogniser still draining when the wait for it runs out: the words it gave so far stand in for an
// upload that fails.
TEST_F(Road, WordsGivenBeforeTheWaitRanOutStandInForAFailedUpload) {
    auto limits = test::short_durations();
    // The total wait, 100 ms, has to be shorter than the 1000 ms allowed for outstanding words.
    // The other way round, the silence would be noticed first and take the path of the tests
    // above.
    limits.live_transcript = 100ms;
    limits.outstanding_words = 1000ms;
    base::set_durations(limits);
    service_.set_default("POST", "/api/v1/dictation/transcribe", fake::json_reply(500, {{"error", "busy"}}));
    const auto quiet = dictate_to_a_silent_recogniser();

    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("First sentence."));
    EXPECT_TRUE(logged(spdlog::level::warn, "orvane_desktop_lib::stream",
                       "the recogniser did not finish in time; uploading the recording instead"));
    EXPECT_TRUE(
        logged(spdlog::level::warn, DICTATION,
               "could not transcribe the recording: busy; delivering the 15 characters recognised live "
               "instead"));
    ASSERT_TRUE(wait_idle());
}

// A key's click after the last words is no speech the recogniser owes an answer for: the live words
// stand, and nothing is uploaded.
TEST_F(Road, AClickAfterTheLastWordsKeepsTheLiveText) {
    go_on_air(Gesture::HoldStart);
    speak(1024);
    wait_heard();
    speak(2048, 0);
    // 1,024 samples are only 64 ms of sound. Compare the silent recogniser's tests, where 8,192
    // samples of tone, about half a second, go unanswered and do cause an upload.
    speak(1024, 1024); // the click: one chunk of loud sound
    speak(4096, 0);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("hello world"));
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/transcribe"), IsEmpty());
    ASSERT_TRUE(wait_idle());
}

// Words the recogniser gave for the speech, followed by silence it did not answer, stand.
TEST_F(Road, SilenceAfterTheAnsweredSpeechKeepsTheLiveWords) {
    go_on_air(Gesture::HoldStart);
    speak(1024);
    wait_heard();
    // Passing 0 for `spoken` makes the whole stretch silence, which needs no answer from the
    // recogniser.
    speak(8192, 0);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("hello world"));
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/transcribe"), IsEmpty());
    ASSERT_TRUE(wait_idle());
}

TEST_F(Road, AMissingTranscriptionEndpointIsShownAndNothingIsPasted) {
    advertise("ws://127.0.0.1:9");
    // A 404 is told apart from other failures: the bar names the missing endpoint instead of
    // repeating the service's own error text.
    service_.script("POST", "/api/v1/dictation/transcribe", fake::json_reply(404, {{"error", "nope"}}));
    go_on_air(Gesture::HoldStart);
    speak(4096);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    const std::string shown =
        "error: " + service_.base_url() +
        " is missing POST /api/v1/dictation/transcribe \xE2\x80\x94 the server needs updating";
    ASSERT_TRUE(
        f_->app->pump_until([&] { return !f_->statuses().empty() && f_->statuses().back() == shown; }));
    ASSERT_TRUE(wait_idle());
    EXPECT_THAT(pasted(), IsEmpty());
    EXPECT_EQ(turn_releases(), 1);
    // With no transcript there is nothing worth keeping, so the failed dictation must not reach
    // the history either.
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/record"), IsEmpty());
}

// Three ways to give a dictation up: the discard button, Escape on the air, and Escape before it
// gets there. None may paste, upload or keep anything.
TEST_F(Road, DiscardAndEscapeDeliverNothing) {
    go_on_air(Gesture::HoldStart);
    speak(4096);
    dictation::finish(f_->engine(), false); // the bar's discard button
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(logged(spdlog::level::info, DICTATION, "finish: discarding"));
    EXPECT_TRUE(
        f_->audio->wait_for([](const auto& c) { return c.inputs_dropped == 1; })); // a new one is prepared

    go_on_air(Gesture::DoubleTap);
    speak(4096);
    // The return value tells the caller that the key was used up here.
    EXPECT_TRUE(dictation::on_escape(f_->engine()));
    ASSERT_TRUE(wait_idle());

    // Escape while the start is on its way: the start finds a finish came first and stops its microphone.
    dictation::on_gesture(f_->engine(), Gesture::HoldStart);
    // Comes before the app is pumped, so the start has not put the dictation on the air yet.
    EXPECT_TRUE(dictation::on_escape(f_->engine()));
    f_->app->pump();
    ASSERT_TRUE(f_->app->pump_until([&] { return !f_->state->starting.load(); }));
    EXPECT_FALSE(f_->on_air());

    // Leaves time for a stray paste or upload to show up before its absence is checked.
    std::this_thread::sleep_for(100ms);
    f_->app->pump();
    EXPECT_THAT(pasted(), IsEmpty());
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/record"), IsEmpty());
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/transcribe"), IsEmpty());
    // No turn exists after three discards: only a finish that means to paste takes a place in the
    // queue.
    EXPECT_EQ(f_->state->paste_turn.get(), nullptr);
}

// Escape is grabbed only while pressing it does something: a dictation starting or on the air, the picker
// open. During the copy offer and a failure on the bar it stays the application's.
TEST_F(Road, EscapeIsTheProgramsOnlyWhileItDiscardsOrClosesThePicker) {
    auto hook = std::make_shared<EscapeWishes>();
    f_->app->services().keyboard_hook.install(hook);
    f_->desktop.focus->set_kind(platform::FocusKind::None); // the copy offer follows the paste
    const auto picker = [&](bool open) { ASSERT_TRUE(overlay::set_picker_open(f_->engine(), open)); };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool wanted;
    };
    // Each step goes on from the state the one before it left, so the order cannot be changed and
    // no step can run alone. After each, the newest wish sent to the hook has to match.
    const Step steps[] = {
        {"starting", [&] { dictation::on_gesture(f_->engine(), Gesture::HoldStart); }, true},
        // The start is over, not only heard: its task says its last word on Escape after "listening".
        {"on the air",
         [&] {
             ASSERT_TRUE(f_->app->pump_until([&] { return f_->on_air() && !f_->state->starting.load(); }));
         },
         true},
        {"the picker opened", [&] { picker(true); }, true},
        {"the picker closed, still on the air", [&] { picker(false); }, true},
        {"finishing",
         [&] {
             speak(4096);
             wait_heard();
             dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
         },
         false},
        {"the copy offer",
         [&] { ASSERT_TRUE(f_->app->pump_until([&] { return f_->statuses().back() == "pasted"; })); }, false},
        {"the picker opened over the offer", [&] { picker(true); }, true},
        {"the picker closed over the offer", [&] { picker(false); }, false},
        {"the offer over", [&] { ASSERT_TRUE(wait_idle()); }, false},
        {"a failed paste on the bar",
         [&] {
             // Makes the paste and the copy after it both fail, so the bar shows a failure instead
             // of an offer; Escape must not be held for that either.
             f_->desktop.clipboard->fail_writes("the clipboard is locked");
             dictate_held();
             ASSERT_TRUE(wait_failure_shown(dictation::NOT_PLACED));
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(hook->last(), step.wanted);
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(hook->last(), false);
}

TEST_F(Road, TheCapDeliversTheDictation) {
    advertise("ws://127.0.0.1:9"); // the upload path: 900 s need not cross the recogniser socket
    // Keeps this test to one large upload; otherwise the history would receive the same 900 s
    // again.
    f_->state->settings.with([](dictation::Settings& s) { s.save_dictations = false; });
    go_on_air(Gesture::DoubleTap);
    const auto minute = tone(16'000 * 60);
    // 15 minutes of 960,000 samples reach the cap of 14,400,000. The sixteenth is only a margin,
    // and the loop ends as soon as the dictation is off the air.
    for (int i = 0; i < 16 && f_->on_air(); ++i) {
        // The microphone may close in the middle of a feed when the cap ends the dictation, so a
        // refused feed counts as a failure only while still on the air.
        ASSERT_TRUE(f_->audio->feed(minute) || !f_->on_air());
        f_->app->pump();
    }
    ASSERT_TRUE(wait_pasted(1, 60s)); // 900 s of audio encoded and uploaded: slow under a sanitizer
    const auto messages = f_->logs.messages(DICTATION);
    EXPECT_EQ(
        std::count(messages.begin(), messages.end(), "dictation hit the 14400000-sample cap; delivering it"),
        1);
    auto upload = service_.requests_to("POST", "/api/v1/dictation/transcribe");
    ASSERT_EQ(upload.size(), 1u);
    const auto parts = form_parts(upload[0]);
    ASSERT_FALSE(parts.empty());
    // In chunks of 1,024, 14,062 of them make 14,399,488 samples, still below the cap, so the next
    // goes in whole and gives 14,400,512.
    EXPECT_EQ(parts[0].body.size(), 44u + 2u * 14'400'512u); // the chunk under the cap is kept whole
    EXPECT_TRUE(logged(spdlog::level::info, DICTATION, "uploading 900.0s of dictation (28126 kB)"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, TwoDictationsPasteInTheOrderTheyFinished) {
    // The first upload is held for 600 ms while the second text is ready, so the order below comes
    // from the paste turns and not from speed.
    two_dictations(600ms);
    ASSERT_TRUE(wait_pasted(2));
    EXPECT_THAT(pasted(), ElementsAre("First.", "hello world"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, AFailedPasteAndCopyKeepsTheTextOnOffer) {
    f_->desktop.clipboard->fail_writes("the clipboard is locked");
    dictate_held();
    ASSERT_TRUE(wait_failure_shown(dictation::NOT_PLACED));
    // Neither the window nor the clipboard has the text, so the state must still hold it or the
    // words would be lost. The history upload goes ahead regardless.
    EXPECT_EQ(f_->state->last_text.get(), "hello world");
    EXPECT_TRUE(f_->app->pump_until(
        [&] { return !service_.requests_to("POST", "/api/v1/dictation/record").empty(); }));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, AFailedPasteLeavesTheTextOnTheClipboard) {
    // The system reports that it accepted none of the key events, so the paste counts as failed
    // although the clipboard was written.
    f_->desktop.keystroke->set_inputs_sent(0);
    dictate_held();
    ASSERT_TRUE(wait_failure_shown(dictation::PASTE_FAILED));
    EXPECT_EQ(f_->desktop.clipboard->contents(), "hello world");
    // Nothing is left on offer, because the text is already on the clipboard for the user to
    // paste.
    EXPECT_EQ(f_->state->last_text.get(), std::nullopt);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, APasteJobThatThrowsFailsThePasteAndTheProgramGoesOn) {
    // The exception has to stop at the job's boundary and come back as an ordinary paste failure
    // whose message ends in the thrown text; the turn is still released for the next dictation.
    f_->desktop.keystroke->on_send([] { throw std::runtime_error("the input queue went away"); });
    dictate_held();
    ASSERT_TRUE(wait_failure_shown(dictation::PASTE_FAILED));
    EXPECT_TRUE(logged(spdlog::level::err, DICTATION,
                       "could not paste the dictation: the paste task failed: the job panicked: the input "
                       "queue went away"));
    EXPECT_EQ(f_->desktop.clipboard->contents(), "hello world"); // the copy after the failed paste
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, AnAccountChangedDuringTheDictationGetsNothingSent) {
    go_on_air(Gesture::HoldStart);
    speak(4096);
    wait_heard();
    // The account is compared with the one the dictation started under, so a change in the middle
    // keeps the recording out of the new account's history.
    f_->state->settings.with([](dictation::Settings& s) { s.account_email = "bob@example.com"; });
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    ASSERT_TRUE(wait_pasted(1)); // the live words are pasted: nothing of them goes to the service
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(f_->app->pump_until([&] {
        return logged(
            spdlog::level::warn, HISTORY,
            "not keeping this dictation: the service address or the account changed since it started");
    }));
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/record"), IsEmpty());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, WithoutATokenTheLiveWordsAreDeliveredWithoutTheLayout) {
    go_on_air(Gesture::DoubleTap); // the account default template applies
    speak(4096);
    wait_heard();
    // By the finish the token is about to expire and the service refuses to refresh it.
    f_->state->session.set(std::make_shared<secrets::Session>(
        secrets::Session{"access-1", "refresh-1", api::unix_now() + 5, "ann@example.com", std::nullopt}));
    // The service rejects the refresh, so no usable token is left and the layout request is never
    // sent. The unformatted words are pasted and the reason is only logged.
    service_.set_default("POST", "/api/v1/auth/refresh",
                         fake::json_reply(401, {{"error", "refresh refused"}}));
    // A second double tap ends a latched dictation, just as a single tap does.
    dictation::on_gesture(f_->engine(), Gesture::DoubleTap);
    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("hello world"));
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/format"), IsEmpty());
    EXPECT_TRUE(logged(spdlog::level::warn, DICTATION,
                       "could not lay the dictation out under its template: refresh refused"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, NothingRecordedEndsQuietly) {
    // No samples are fed, so the finish finds an empty recording. That is no error: the bar
    // returns to idle, and the turn is released all the same.
    go_on_air(Gesture::HoldStart);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(logged(spdlog::level::info, DICTATION, "finish: the microphone delivered nothing"));
    EXPECT_THAT(pasted(), IsEmpty());
    EXPECT_EQ(turn_releases(), 1);
}

TEST_F(Road, AKeyReleasedWhileTheMicrophoneOpensFinishesOnceOnTheAir) {
    test::FakeDevice slow;
    slow.endpoint = "mic";
    slow.format = {1, 16'000, platform::SampleFormat::I16};
    // Keeps the microphone from starting, so the key's release is certain to arrive before the
    // dictation is on the air.
    slow.hang_play = true;
    f_->audio->set_inputs({slow});
    dictation::on_gesture(f_->engine(), Gesture::HoldStart);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    // The release is remembered instead of being lost; once on the air the start has to finish the
    // dictation itself, as no further gesture will come.
    EXPECT_TRUE(f_->state->released_early.load());
    EXPECT_FALSE(f_->on_air());
    f_->audio->release_hangs();

    ASSERT_TRUE(wait_idle());
    EXPECT_THAT(f_->statuses(),
                ElementsAre("preparing", "listening", ::testing::StartsWith("processing"), "idle"));
    EXPECT_FALSE(f_->state->released_early.load());
    EXPECT_FALSE(f_->state->starting.load());
    EXPECT_EQ(turn_releases(), 1);
    // A dictation released early gets no settings refresh.
    EXPECT_THAT(service_.requests_to("GET", "/api/v1/dictation/bootstrap"), IsEmpty());
}

TEST_F(Road, WithoutAMicrophoneTheStartFailsOnTheBar) {
    f_->audio->set_inputs({});
    f_->audio->set_default_input(std::nullopt);
    dictation::on_gesture(f_->engine(), Gesture::HoldStart);
    ASSERT_TRUE(wait_idle());
    const auto statuses = f_->statuses();
    // Exactly three: "listening" is never shown, because no microphone was opened.
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0], "preparing");
    EXPECT_THAT(statuses[1], ::testing::StartsWith("error: "));
    EXPECT_EQ(statuses[2], "idle");
    EXPECT_FALSE(f_->state->starting.load());
    const auto calls = f_->app->window_record("overlay")->calls;
    EXPECT_EQ(calls.back(), "hide");
    bool logged_failure = false;
    for (const auto& r : f_->logs.records()) {
        // Only the beginning is compared, since the rest of the message comes from the audio
        // layer.
        logged_failure |= r.message.rfind("could not start dictation: ", 0) == 0;
    }
    EXPECT_TRUE(logged_failure);
}

TEST_F(Road, AnUploadedLatchedDictationCarriesTheAccountTemplate) {
    advertise("ws://127.0.0.1:9");
    go_on_air(Gesture::DoubleTap); // no template chosen: the account's default (1) applies
    speak(8192);
    dictation::on_gesture(f_->engine(), Gesture::DoubleTap);
    ASSERT_TRUE(wait_pasted(1));
    // The service's own standard reply, as this test scripts none.
    EXPECT_THAT(pasted(), ElementsAre("Hello world."));
    auto upload = service_.requests_to("POST", "/api/v1/dictation/transcribe");
    ASSERT_EQ(upload.size(), 1u);
    const auto parts = form_parts(upload[0]);
    EXPECT_THAT(names(parts), ElementsAre("audio", "language", "cleanup", "note_template_id"));
    // Unlike a held dictation, a latched one asks the service to clean up and names its template
    // in the same request, so a separate layout call is not needed.
    EXPECT_EQ(fields(parts), (std::map<std::string, std::string>{
                                 {"language", "en-GB"}, {"cleanup", "true"}, {"note_template_id", "1"}}));
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/format"),
                IsEmpty()); // no layout on this path
    ASSERT_TRUE(wait_idle());
}

TEST_F(Road, AFailedFirstDictationLetsTheSecondPasteAtOnce) {
    advertise("ws://127.0.0.1:9");
    // Scripted once: the first upload gets the 500 and the second falls through to the standard
    // reply.
    service_.script("POST", "/api/v1/dictation/transcribe", fake::json_reply(500, {{"error", "busy"}}));
    go_on_air(Gesture::HoldStart);
    speak(4096);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    go_on_air(Gesture::HoldStart);
    speak(4096);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("Hello world."));
    EXPECT_TRUE(f_->logs.contains(spdlog::level::err, DICTATION, "could not transcribe the dictation: busy"));
    for (const auto& m : f_->logs.messages(DICTATION)) {
        // A failed dictation must give up its turn at once. This message would mean that the
        // second sat out the whole waiting limit before it pasted.
        EXPECT_EQ(m.find("has not pasted after"), std::string::npos);
    }
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(turn_releases(), 1);
}

} // namespace

namespace {

TEST_F(Road, EachStepPlaysItsCueAndOnlyWithSoundsOn) {
    using sounds::Cue;
    // The format is left at its default, which has to be the mono 48 kHz float that playing_cue
    // compares samples in.
    test::FakeDevice speaker;
    speaker.endpoint = "speaker";
    f_->audio->set_outputs({speaker});
    f_->audio->set_default_output(0);
    f_->state->settings.with([](dictation::Settings& s) { s.sounds = true; });

    go_on_air(Gesture::HoldStart);
    // The number is a running total of outputs played in this test, not one for each dictation, so
    // it rises by one with every cue expected.
    EXPECT_EQ(test::playing_cue(*f_->audio, 1), Cue::Start);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    EXPECT_EQ(test::playing_cue(*f_->audio, 2), Cue::Stop) << "nothing recorded, still the stop cue";
    ASSERT_TRUE(wait_idle());

    go_on_air(Gesture::DoubleTap);
    EXPECT_EQ(test::playing_cue(*f_->audio, 3), Cue::Start);
    dictation::finish(f_->engine(), false);
    EXPECT_EQ(test::playing_cue(*f_->audio, 4), Cue::Discard);
    ASSERT_TRUE(wait_idle());

    // A finish or a discard with nothing on the air plays nothing.
    dictation::finish(f_->engine(), true);
    dictation::finish(f_->engine(), false);
    // The condition never holds, so this simply pumps for 100 ms and gives an unwanted cue the
    // chance to start.
    f_->app->pump_until([] { return false; }, 100ms);

    f_->state->settings.with([](dictation::Settings& s) { s.sounds = false; });
    go_on_air(Gesture::DoubleTap);
    dictation::finish(f_->engine(), false);
    ASSERT_TRUE(wait_idle());
    std::this_thread::sleep_for(100ms);
    // Start, stop, start and discard: neither the calls with nothing on the air nor the dictation
    // with sounds off added a stream.
    EXPECT_EQ(f_->audio->counts().outputs_built, 4);
}

} // namespace

namespace {

TEST_F(Road, ANewStartDuringTheCopyOfferKeepsItsBar) {
    // A focus that cannot be read is treated like none: the text is pasted and offered for copying
    // as well.
    f_->desktop.focus->set_kind(platform::FocusKind::Unknown);
    go_on_air(Gesture::HoldStart);
    speak(4096);
    wait_heard();
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    ASSERT_TRUE(f_->app->pump_until([&] { return f_->statuses().back() == "pasted"; }));
    const auto offered = std::chrono::steady_clock::now();
    EXPECT_EQ(f_->state->last_text.get(), "hello world");

    go_on_air(Gesture::DoubleTap);
    EXPECT_EQ(f_->state->last_text.get(), std::nullopt); // the start withdrew the offer
    // Sleeps until 300 ms after the offer would have ended, which is when its timer would hide the
    // bar or set it to idle if the new start had not taken the bar over.
    std::this_thread::sleep_until(offered + test::short_durations().copy_offer + 300ms);
    f_->app->pump();
    EXPECT_EQ(f_->statuses().back(), "listening");
    // The newest window call is still one that shows the bar, not a "hide" from the old offer.
    EXPECT_EQ(f_->app->window_record("overlay")->calls.back(), "set_always_on_top true");
    EXPECT_TRUE(f_->on_air());
    dictation::finish(f_->engine(), false);
    ASSERT_TRUE(wait_idle());
}

} // namespace

namespace {

TEST_F(Road, AnEarlierPasteThatTakesTooLongIsOvertaken) {
    auto limits = test::short_durations();
    // The second dictation waits 300 ms for its turn, while the first one's upload takes 3000 ms,
    // so the wait runs out and the order turns round.
    limits.paste_turn = 300ms;
    base::set_durations(limits);
    two_dictations(3000ms);
    ASSERT_TRUE(wait_pasted(2));
    // The late text is still pasted once it arrives: being overtaken changes its place, not its
    // delivery.
    EXPECT_THAT(pasted(), ElementsAre("hello world", "First."));
    EXPECT_TRUE(
        logged(spdlog::level::warn, DICTATION,
               "finish: the dictation before this one has not pasted after 300ms; pasting this one first"));
    ASSERT_TRUE(wait_idle());
}

} // namespace

namespace {

TEST_F(Road, AnEmptyTranscriptionEndsQuietly) {
    advertise("ws://127.0.0.1:9");
    // The reply is a success with neither transcript nor text. It is treated as silence, so there
    // is no error on the bar, no paste and no history entry.
    service_.script("POST", "/api/v1/dictation/transcribe", fake::json_reply(200, nlohmann::json::object()));
    go_on_air(Gesture::HoldStart);
    speak(4096);
    dictation::on_gesture(f_->engine(), Gesture::HoldEnd);
    ASSERT_TRUE(wait_idle());
    EXPECT_TRUE(f_->app->pump_until(
        [&] { return logged(spdlog::level::info, DICTATION, "finish: the transcript was empty"); }));
    EXPECT_THAT(pasted(), IsEmpty());
    EXPECT_EQ(turn_releases(), 1);
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/record"), IsEmpty());
}

TEST_F(Road, AChosenTemplateThatIsNoneLaysNothingOut) {
    f_->state->settings.with([](dictation::Settings& s) {
        s.template_chosen = true;
        // A choice was made and it is "no template". That is different from template_chosen being
        // false, where a latched dictation would use the account's template 1.
        s.note_template_id.reset(); // the account default (1) is not used
    });
    go_on_air(Gesture::DoubleTap);
    speak(4096);
    wait_heard();
    dictation::on_gesture(f_->engine(), Gesture::DoubleTap);
    ASSERT_TRUE(wait_pasted(1));
    EXPECT_THAT(pasted(), ElementsAre("hello world"));
    EXPECT_THAT(service_.requests_to("POST", "/api/v1/dictation/format"), IsEmpty());
    ASSERT_TRUE(wait_idle());
    auto kept = wait_request("/api/v1/dictation/record");
    ASSERT_TRUE(kept);
    // The field is left out altogether, not sent empty, when no template was applied.
    EXPECT_EQ(fields(form_parts(*kept)).count("note_template_id"), 0u);
}

} // namespace
