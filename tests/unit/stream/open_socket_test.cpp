/*
 * Follows the opening of a recogniser socket through its steps: the account check, the server's
 * bootstrap record, the recogniser token, the address and the handshake. The record and the token
 * live in shared state, where later openings find them, and they stay there when a later step
 * fails. The tests script the service's HTTP replies, fill or empty those caches, open a socket,
 * and then compare the requests made, the cached values and the addresses the fake recogniser saw.
 */
#include "account/access_token.hpp"
#include "stream/open_socket.hpp"
#include "stream_fixture.hpp"

namespace stream::testing {
namespace {

const std::string BOOTSTRAP = "/api/v1/dictation/bootstrap";
const std::string STT_TOKEN = "/api/v1/dictation/stt_token";

api::Stt advertised(std::string websocket_url) {
    api::Stt stt;
    stt.websocket_url = std::move(websocket_url);
    return stt;
}

class OpenSocketTest : public StreamFixture {
  protected:
    // Pins the account at the moment of the call. A test that needs an earlier pin takes it itself
    // and calls open_for.
    base::Result<OpenedSocket> open(std::string language = "en") {
        return open_for(pinned(), std::move(language));
    }
    // Runs the coroutine on a strand and blocks until it has a result. The lambda holds its own
    // copies of the account and the language.
    base::Result<OpenedSocket> open_for(dictation::ServiceAccount account, std::string language = "en") {
        return on_strand<base::Result<OpenedSocket>>(
            app_.runtime(), [this, account, language](auto) -> base::Task<base::Result<OpenedSocket>> {
                co_return co_await open_socket(engine(), account, language);
            });
    }

    // Queues one reply, so two calls answer two fetches in order. The lifetime of 60 seconds is
    // sent on purpose and differs from the one the cache ends up with.
    void token_reply(const std::string& token) {
        service_.script("POST", STT_TOKEN,
                        fake::json_reply(200, {{"access_token", token}, {"expires_in", 60}}));
    }

    std::shared_ptr<SttTokenCache> cached_token() { return state().stt_token.get(); }

    std::vector<std::string> recogniser_targets() {
        std::vector<std::string> targets;
        for (const auto& c : recogniser_.connections()) {
            targets.push_back(c.target);
        }
        return targets;
    }

    fake::FakeRecogniser recogniser_;
};

TEST_F(OpenSocketTest, FetchesARecogniserTokenAndReusesItForTheSameAddressAndAccount) {
    const api::Stt stt = advertised(recogniser_.url());
    // With a usable record in the cache, the bootstrap is not requested; the empty list of GET
    // requests below confirms it.
    cache_stt(stt);
    token_reply("first");
    // The second reply is there to expose a needless fetch: if the token were not reused, the
    // second address would carry "second".
    token_reply("second");

    const auto before = api::unix_now();
    auto opened = open();
    ASSERT_TRUE(opened) << opened.error().chain();
    EXPECT_EQ(opened->stt, stt);
    auto entry = cached_token();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->token, "first");
    // The entry lasts 5400 seconds from the fetch, not the 60 in the reply. The clock is read
    // before and after the opening, so the check holds even if a second passes in between.
    EXPECT_GE(entry->expires_at, before + 5400);
    EXPECT_LE(entry->expires_at, api::unix_now() + 5400);
    EXPECT_EQ(entry->base_url, service_.base_url());
    // The entry records the address and account it was fetched for, which later decides whether it
    // may be reused.
    EXPECT_EQ(entry->account, std::optional<std::string>(ACCOUNT));

    const auto posts = service_.requests_to("POST", STT_TOKEN);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Authorization"), std::string("Bearer ") + ACCESS_TOKEN);
    EXPECT_EQ(posts[0].body, "");
    EXPECT_TRUE(service_.requests_to("GET", BOOTSTRAP).empty());

    ASSERT_TRUE(open());
    EXPECT_EQ(service_.requests_to("POST", STT_TOKEN).size(), 1u);
    // The fake records connections on its own time, so both have to be in before the addresses are
    // compared.
    ASSERT_TRUE(recogniser_.wait_for([](const auto& c) { return c.size() == 2; }));
    const std::string query = "/v1/listen?access_token=first&encounter_id=&language=en&env=&service=";
    EXPECT_EQ(recogniser_targets(), (std::vector<std::string>{query, query}));
}

TEST_F(OpenSocketTest, OpensOnlyForTheAddressAndAccountTheDictationStartedUnder) {
    cache_stt(advertised(recogniser_.url()));
    token_reply("first");
    // The pin has to be taken before the settings change; pinned afterwards, it would name the new
    // account and the opening would have no mismatch to find.
    const dictation::ServiceAccount started_under = pinned();
    state().settings.with([](dictation::Settings& s) { s.account_email = "bea@example.com"; });

    auto opened = open_for(started_under);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), dictation::ACCOUNT_CHANGED);
    // The refusal comes before any traffic, although a record is cached and a token reply is
    // waiting.
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(recogniser_.connections().empty());
}

TEST_F(OpenSocketTest, UsesACachedTokenOnlyWhileItServes) {
    struct Case {
        const char* name;
        std::function<SttTokenCache(std::uint64_t now, const std::string& base_url)> entry;
        bool reused;
    };
    // An entry serves only while its expiry lies after the present second, so one that equals it
    // is already refused. The valid case has two seconds in hand in case the clock ticks before
    // the check. The account and address cases have plenty of time left, so only the mismatch can
    // rule them out.
    const std::vector<Case> cases = {
        {"still valid",
         [](auto now, auto url) {
             return SttTokenCache{"old", now + 2, url, ACCOUNT};
         },
         true},
        {"expires this second",
         [](auto now, auto url) {
             return SttTokenCache{"old", now, url, ACCOUNT};
         },
         false},
        {"expired",
         [](auto now, auto url) {
             return SttTokenCache{"old", now - 1, url, ACCOUNT};
         },
         false},
        {"other account",
         [](auto now, auto url) {
             return SttTokenCache{"old", now + 600, url, "bob@example.com"};
         },
         false},
        {"no account",
         [](auto now, auto url) {
             return SttTokenCache{"old", now + 600, url, std::nullopt};
         },
         false},
        {"other address",
         [](auto now, auto) {
             return SttTokenCache{"old", now + 600, "http://127.0.0.1:1", ACCOUNT};
         },
         false},
    };
    const api::Stt stt = advertised(recogniser_.url());
    cache_stt(stt);
    service_.set_default("POST", STT_TOKEN, fake::json_reply(500, {{"error", "unexpected fetch"}}));
    for (const auto& c : cases) {
        service_.clear_requests();
        token_reply("new");
        // The entry is built just before the opening, since its expiry is relative to the current
        // second.
        state().stt_token.set(std::make_shared<SttTokenCache>(c.entry(api::unix_now(), service_.base_url())));
        ASSERT_TRUE(open()) << c.name;
        EXPECT_EQ(service_.requests_to("POST", STT_TOKEN).size(), c.reused ? 0u : 1u) << c.name;
        EXPECT_EQ(cached_token()->token, c.reused ? "old" : "new") << c.name;
        // A fresh token must also replace the old entry's account and address, or the entry would
        // fail the same check next time.
        if (!c.reused) {
            EXPECT_EQ(cached_token()->account, std::optional<std::string>(ACCOUNT)) << c.name;
            EXPECT_EQ(cached_token()->base_url, service_.base_url()) << c.name;
        }
        ASSERT_TRUE(recogniser_.wait_for([](const auto& conns) { return !conns.empty(); }));
        // "/v1/listen?" is 11 characters long, so finding the token at 11 means it is the first
        // parameter. The last target belongs to the newest connection listed.
        EXPECT_EQ(recogniser_targets().back().find(c.reused ? "access_token=old&" : "access_token=new&"), 11u)
            << c.name << ": " << recogniser_targets().back();
    }
}

TEST_F(OpenSocketTest, FetchesTheRecordWhenTheCachedOneNamesNoRecogniser) {
    // A record without a socket address counts as not good enough, so it is fetched again even
    // though one is cached.
    cache_stt(api::Stt{});
    service_.script("GET", BOOTSTRAP,
                    fake::json_reply(200, {{"default_language", "de"}, {"stt", {{"topic", "x"}}}}));
    auto opened = open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().chain(), "this server does not advertise a recogniser socket");
    // The fetched record names no recogniser either, yet it replaces the cached one: its language
    // is now "de".
    EXPECT_EQ(state().bootstrap.get()->default_language, "de");
    EXPECT_EQ(service_.requests_to("GET", BOOTSTRAP).at(0).header("Authorization"),
              std::string("Bearer ") + ACCESS_TOKEN);
    // The token is fetched and kept even so.
    EXPECT_EQ(service_.requests_to("POST", STT_TOKEN).size(), 1u);
    // No token reply was scripted here, so this is the one the fake service gives by default.
    EXPECT_EQ(cached_token()->token, "fake-stt-token");
}

TEST_F(OpenSocketTest, KeepsWhatItFetchedWhenTheHandshakeFails) {
    // The advertised address has an extra path, so the client asks for "/elsewhere/v1/listen",
    // which the fake turns down.
    service_.script("GET", BOOTSTRAP,
                    fake::json_reply(200, {{"default_language", "en"},
                                           {"stt", {{"websocket_url", recogniser_.url() + "/elsewhere"}}}}));
    auto opened = open();
    ASSERT_FALSE(opened);
    // The message is only the outermost text, while the chain adds the causes beneath it. The
    // token is looked for in the chain because a cause might quote the address.
    EXPECT_EQ(opened.error().message(), "opening the recogniser socket");
    EXPECT_EQ(opened.error().chain().find("fake-stt-token"), std::string::npos) << opened.error().chain();
    EXPECT_EQ(state().bootstrap.get()->stt.websocket_url, recogniser_.url() + "/elsewhere");
    EXPECT_EQ(cached_token()->token, "fake-stt-token");
}

TEST_F(OpenSocketTest, ReportsEachFailingStep) {
    const std::string base = service_.base_url();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string chain;
        std::size_t token_requests;
    };
    // The number of token requests shows how far each opening got. A failed bootstrap stops before
    // the token is requested, while an unusable address is noticed only after it, so that case
    // still counts one.
    const std::vector<Case> cases = {
        {"bootstrap 404",
         [&] {
             service_.script("GET", BOOTSTRAP, fake::json_reply(404, {{"error", "gone"}}));
         },
         base + " is missing GET /api/v1/dictation/bootstrap \xE2\x80\x94 the server needs updating", 0},
        {"bootstrap 500",
         [&] {
             service_.script("GET", BOOTSTRAP, fake::json_reply(500, {{"message", "down"}}));
         },
         "down", 0},
        {"token 404",
         [&] {
             cache_stt(advertised(recogniser_.url()));
             service_.script("POST", STT_TOKEN, fake::json_reply(404, {}));
         },
         base + " is missing POST /api/v1/dictation/stt_token \xE2\x80\x94 the server needs updating", 1},
        {"token 401",
         [&] {
             cache_stt(advertised(recogniser_.url()));
             service_.script("POST", STT_TOKEN, fake::json_reply(401, {{"error", "expired"}}));
         },
         "expired", 1},
        {"token without access_token",
         [&] {
             cache_stt(advertised(recogniser_.url()));
             // The body is {"token":"x"}, 13 characters long. The missing field is noticed at the
             // closing brace, hence column 13.
             service_.script("POST", STT_TOKEN, fake::json_reply(200, {{"token", "x"}}));
         },
         "error decoding response body for url (" + base + STT_TOKEN +
             "): missing field `access_token` at line 1 column 13",
         1},
        {"unusable address", [&] { cache_stt(advertised("wss://bad host/")); },
         "wss://bad host is not a usable recogniser URL", 1},
    };
    for (const auto& c : cases) {
        // Both caches are emptied before the case is arranged, because arranging may fill the
        // record again; the other order would wipe it out.
        state().bootstrap.set(nullptr);
        state().stt_token.set(nullptr);
        service_.clear_requests();
        c.arrange();
        auto opened = open();
        ASSERT_FALSE(opened) << c.name;
        // Only the beginning of the chain has to match, so further causes may follow the expected
        // text.
        EXPECT_EQ(opened.error().chain().rfind(c.chain, 0), 0u) << c.name << ": " << opened.error().chain();
        EXPECT_EQ(service_.requests_to("POST", STT_TOKEN).size(), c.token_requests) << c.name;
    }
}

} // namespace
} // namespace stream::testing
