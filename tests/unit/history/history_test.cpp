/*
 * Runs history::keep through an engine fixture against a fake HTTP service and checks both ends:
 * which request arrives and which line is logged. A test prepares the settings or session, passes
 * samples, text and a DictationStart that pins the address and account the dictation began under,
 * and then waits, because the outcome shows up after keep returns. The last test needs no engine:
 * it parses JSON text and hands the root node to the api readers to pin down which reply shapes
 * they accept.
 */
#include "api/format_text.hpp"
#include "api/transcribe.hpp"
#include "history/history.hpp"
#include "service/fake_service.hpp"
#include "unit/dictation/engine_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* HISTORY = "orvane_desktop_lib::history";

struct HistoryFixture {
    HistoryFixture() {
        // Has to happen before pinned(), which reads the state as it is at the call; otherwise the
        // start would carry another address than the one in use.
        f.state->settings.with([&](dictation::Settings& s) { s.base_url = service.base_url(); });
    }
    dictation::ServiceAccount pinned() { return dictation::current_service_account(*f.state); }

    dictation::DictationText text(std::string transcript = "some words") {
        return {std::nullopt, std::move(transcript), "Some words.", "en-US"};
    }

    // Waits for the upload's one log line.
    bool logged(spdlog::level::level_enum level, const std::string& message) {
        return f.app->pump_until([&] { return f.logs.contains(level, HISTORY, message); });
    }

    // Declared before f, so it is destroyed after it and still exists while the engine shuts down.
    fake::FakeService service;
    test::EngineFixture f;
};

TEST(History, KeptOnlyWhenTheUserKeepsDictationsAndThereAreWords) {
    struct Case {
        const char* name;
        bool save;
        std::size_t samples;
        std::string transcript;
    };
    // Each row breaks one condition and satisfies the other two. The blank transcript is
    // whitespace, not empty, so a plain empty() check would not catch it.
    const Case cases[] = {
        {"saving off", false, 1600, "words"},
        {"no samples", true, 0, "words"},
        {"blank transcript", true, 1600, " \t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryFixture h;
        h.f.state->settings.with([&](dictation::Settings& s) { s.save_dictations = c.save; });
        history::keep(h.f.engine(), dictation::Samples(c.samples, 1), h.text(c.transcript),
                      dictation::DictationStart{1, h.pinned(), 0, false});
        // There is no event to wait for when nothing should happen, so the pause gives a wrong
        // upload time to show itself.
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(h.service.requests().empty());
        EXPECT_TRUE(h.f.logs.messages(HISTORY).empty());
    }
}

TEST(History, DurationIsRoundedDown) {
    HistoryFixture h;
    // At 16 samples per millisecond, 100 samples last 6.25 ms, which must be sent as 6 and shows
    // as 0.0s in the log.
    history::keep(h.f.engine(), dictation::Samples(100, 1), h.text(),
                  dictation::DictationStart{1, h.pinned(), 0, true});
    ASSERT_TRUE(h.service.wait_for_requests(1));
    const auto body = h.service.requests_to("POST", "/api/v1/dictation/record").at(0).body;
    // The line breaks on both sides pin the whole value, so 60 or 6.25 would not match.
    EXPECT_NE(body.find("name=\"duration_ms\"\r\n\r\n6\r\n"), std::string::npos);
    EXPECT_NE(body.find("name=\"gesture\"\r\n\r\nlatched\r\n"), std::string::npos);
    EXPECT_TRUE(h.logged(spdlog::level::info, "kept 0.0s of dictation"));
}

TEST(History, AMissingEndpointIsLoggedWithTheAddress) {
    HistoryFixture h;
    h.service.script("POST", "/api/v1/dictation/record", fake::json_reply(404, {{"error", "nope"}}));
    history::keep(h.f.engine(), dictation::Samples(51'200, 1), h.text(),
                  dictation::DictationStart{1, h.pinned(), 0, false});
    // The three escaped bytes are a dash in UTF-8. The space after them also ends the last hex
    // escape.
    EXPECT_TRUE(h.logged(spdlog::level::warn,
                         "could not keep this dictation: " + h.service.base_url() +
                             " cannot keep dictations yet \xE2\x80\x94 the server needs updating"));
}

TEST(History, ASignedOutUserIsNotKept) {
    HistoryFixture h;
    // Both the session and the remembered email must go. The start below is pinned to the same
    // address with no account, so the check for a changed account does not fire first.
    h.f.state->session.set(nullptr);
    h.f.state->settings.with([](dictation::Settings& s) { s.account_email.reset(); });
    history::keep(h.f.engine(), dictation::Samples(1600, 1), h.text(),
                  dictation::DictationStart{1, dictation::ServiceAccount{h.service.base_url(), std::nullopt},
                                            0, false});
    EXPECT_TRUE(h.logged(spdlog::level::warn, "could not keep this dictation: Sign in to Orvane first"));
    EXPECT_TRUE(h.service.requests().empty());
}

TEST(History, AnotherAddressSinceTheStartGetsNothing) {
    HistoryFixture h;
    // Taken before the settings change, so the start and the current address differ when keep
    // compares them.
    const auto started_under = h.pinned();
    fake::FakeService other;
    h.f.state->settings.with([&](dictation::Settings& s) { s.base_url = other.base_url(); });
    history::keep(h.f.engine(), dictation::Samples(1600, 1), h.text(),
                  dictation::DictationStart{1, started_under, 0, false});
    EXPECT_TRUE(
        h.logged(spdlog::level::warn,
                 "not keeping this dictation: the service address or the account changed since it started"));
    EXPECT_TRUE(h.service.requests().empty());
    EXPECT_TRUE(other.requests().empty());
}

// A parse failure is returned as the reader's own result type, so the tests treat malformed JSON
// and a wrong shape alike.
template <class F>
auto read_text(std::string_view text, F read) -> decltype(read(std::declval<const base::json::Node&>())) {
    auto root = base::json::parse(text);
    if (!root) {
        return base::fail(root.error());
    }
    return read(*root);
}

TEST(ServiceRecords, TranscriptionAndLayoutReplies) {
    struct Case {
        const char* text;
        std::optional<api::Transcription> expected; // none: invalid
    };
    // A missing field reads as an empty string, but null is an error. An array is read by
    // position: one element leaves text empty, a third is rejected. A repeated key and trailing
    // characters are errors too.
    const Case cases[] = {
        {R"({"transcript":"a","text":"b"})", api::Transcription{"a", "b"}},
        {R"({"text":"b","other":1})", api::Transcription{"", "b"}},
        {R"({})", api::Transcription{"", ""}},
        {R"(["a","b"])", api::Transcription{"a", "b"}},
        {R"(["a"])", api::Transcription{"a", ""}},
        {R"(["a","b","c"])", std::nullopt},
        {R"({"text":null})", std::nullopt},
        {R"({"text":"a","text":"b"})", std::nullopt},
        {R"({"text":"a"} x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = read_text(c.text, api::read_transcription);
        ASSERT_EQ(read.has_value(), c.expected.has_value()) << (read ? "" : read.error().chain());
        if (read) {
            EXPECT_EQ(*read, *c.expected);
        }
    }
    EXPECT_EQ(read_text(R"({})", api::read_formatted)->text, "");
    EXPECT_EQ(read_text(R"({"text":"laid out"})", api::read_formatted)->text, "laid out");
    EXPECT_FALSE(read_text(R"({"text":5})", api::read_formatted));
}

} // namespace
