/*
 * Checks how an access token is obtained from the cached session, from the credential store or by
 * a refresh against the fake service. Tests prepare those places, ask for a token, and then
 * compare the cache, the stored entry, the settings and the requests made. The later ones hold a
 * reply or a store read back while the user signs out or in, to show that a late result does not
 * overwrite the newer state.
 */
#include "account/access_token.hpp"
#include "account/client_from_state.hpp"
#include "api/device.hpp"
#include "commands/account_flows.hpp"
#include "unit/account/account_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using account_test::AccountFixture;

// Expected both when the stored session is malformed and when the store does not answer in time.
constexpr const char* UNREADABLE =
    "Your saved Orvane sign-in could not be read \xE2\x80\x94 please sign in again";

class AccessToken : public AccountFixture {
  protected:
    // Builds a new client from the state at each call, so settings changed by the test beforehand
    // are taken into account.
    base::Result<std::string> token() {
        auto client = api::client_from_state(*state_);
        EXPECT_TRUE(client);
        return run(dictation::access_token(*engine_, *client));
    }

    // The expiry is absolute, counted from the moment of this call; 0 gives a session that expires
    // at once.
    secrets::Session expiring_in(std::uint64_t seconds) {
        return secrets::Session{"old-access", "old-refresh", api::unix_now() + seconds, "ann@example.com",
                                "Ann"};
    }
};

// With 121 s left the token is used without a request, while the next test shows that 120 s
// already leads to a refresh.
TEST_F(AccessToken, ATokenValidForMoreThanTheMarginIsUsedAsItIs) {
    // Retried when the clock ticks over between building the session and using it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        service_.clear_requests();
        const auto before = api::unix_now();
        sign_in_locally(expiring_in(121));
        auto access = token();
        // One tick would turn 121 s into 120 s, which is inside the margin, so such an attempt
        // proves nothing either way.
        if (api::unix_now() != before) {
            continue;
        }
        ASSERT_TRUE(access) << access.error().chain();
        EXPECT_EQ(*access, "old-access");
        EXPECT_TRUE(service_.requests().empty());
        return;
    }
    GTEST_SKIP() << "the clock ticked during every attempt";
}

TEST_F(AccessToken, ATokenExpiringWithinTheMarginIsRefreshedAndKept) {
    sign_in_locally(expiring_in(120));
    service_.script("POST", "/api/v1/auth/refresh",
                    fake::json_reply(200, {{"access_token", "new-access"}, {"user", {{"email", "x@y"}}}}));
    // The refresh happens between this reading and the one in the upper bound below, so the
    // default lifetime of 3600 s can be checked without knowing the exact second.
    const auto before = api::unix_now();
    auto access = token();
    ASSERT_TRUE(access) << access.error().chain();
    EXPECT_EQ(*access, "new-access");
    ASSERT_EQ(service_.requests_to("POST", "/api/v1/auth/refresh").size(), 1u);
    EXPECT_EQ(service_.requests().front().body, R"({"refresh_token":"old-refresh"})");

    auto kept = cached();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->access_token, "new-access");
    EXPECT_EQ(kept->refresh_token, "old-refresh"); // the reply had none
    EXPECT_GE(kept->expires_at, before + 3600);    // nor a lifetime
    EXPECT_LE(kept->expires_at, api::unix_now() + 3600);
    // The reply's user has the address "x@y", yet the session keeps the one it had.
    EXPECT_EQ(kept->email, "ann@example.com");
    EXPECT_EQ(stored(), secrets::render_session(*kept));
}

// A reply with the same access token is not treated as news: its lifetime of 9999 s is ignored and
// nothing is written. The session therefore still expires within the margin, and the second call
// asks the service again, which is why a default reply is set here.
TEST_F(AccessToken, ARefreshThatRepeatsTheTokenKeepsNothing) {
    sign_in_locally(expiring_in(10));
    const auto before = *stored();
    service_.set_default("POST", "/api/v1/auth/refresh",
                         fake::json_reply(200, {{"access_token", "old-access"}, {"expires_in", 9999}}));
    EXPECT_EQ(token(), "old-access");
    EXPECT_EQ(token(), "old-access");
    EXPECT_EQ(service_.requests_to("POST", "/api/v1/auth/refresh").size(), 2u);
    EXPECT_EQ(store_->writes(), 0);
    EXPECT_EQ(*stored(), before);
    // The original 10 s are still in force; taking the reply's 9999 s would break this bound.
    EXPECT_LT(cached()->expires_at, api::unix_now() + 100);
}

// Even with an expired token, a refused refresh is just an error carrying the server's words.
// Cache, stored entry and account stay, so a later attempt can still use them.
TEST_F(AccessToken, AFailedRefreshClearsNothing) {
    sign_in_locally(expiring_in(0));
    service_.script("POST", "/api/v1/auth/refresh",
                    fake::json_reply(401, {{"error", "Refresh token revoked"}}));
    auto access = token();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().chain(), "Refresh token revoked");
    EXPECT_TRUE(cached());
    EXPECT_EQ(account_email(), "ann@example.com");
    EXPECT_TRUE(stored());
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(AccessToken, ASignedOutUserIsToldToSignIn) {
    auto access = token();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().chain(), "Sign in to Orvane first");
    // With nobody signed in, the answer comes without starting a read of the credential store.
    EXPECT_EQ(store_->reads_started(), 0);
}

TEST_F(AccessToken, AStoredSessionIsReadOnceAndCached) {
    const auto session = expiring_in(3600);
    // Written straight to the store, past the cache, so the first call has to read it and the
    // second must not.
    store_->put("ai.orvane.desktop", "session", secrets::render_session(session));
    state_->settings.with([](dictation::Settings& s) { s.account_email = "ann@example.com"; });
    EXPECT_EQ(token(), "old-access");
    EXPECT_EQ(token(), "old-access");
    EXPECT_EQ(store_->reads(), 1);
    EXPECT_EQ(*cached(), session);
}

// A broken entry is reported once as unreadable, and the account is removed from the settings in
// memory and on disk. The entry itself remains, so the second call would fail the same way if it
// read the store again; instead it finds no account and asks for a sign-in.
TEST_F(AccessToken, AStoredSessionThatCannotBeReadSignsTheUserOut) {
    state_->settings.with([](dictation::Settings& s) { s.account_email = "ann@example.com"; });
    store_->put("ai.orvane.desktop", "session", "{not a session");
    auto access = token();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().chain(), UNREADABLE);
    EXPECT_EQ(account_email(), std::nullopt);
    ASSERT_TRUE(settings_file());
    EXPECT_NE(settings_file()->find("\"account_email\": null"), std::string::npos);
    EXPECT_EQ(stored(), "{not a session"); // left as it is
    EXPECT_EQ(site_clears_.load(), 1) << "the site is signed out with the program";

    access = token();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().chain(), "Sign in to Orvane first");
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(AccessToken, AStoreThatDoesNotAnswerInTimeSignsTheUserOut) {
    // The held read outlasts the 150 ms set here, the limit that the logged error names.
    shorten(30s, 150ms);
    state_->settings.with([](dictation::Settings& s) { s.account_email = "ann@example.com"; });
    store_->put("ai.orvane.desktop", "session", secrets::render_session(expiring_in(3600)));
    store_->hold_reads();
    auto access = token();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().chain(), UNREADABLE);
    EXPECT_EQ(site_clears_.load(), 1);
    EXPECT_TRUE(logs_.contains(spdlog::level::err, "orvane_desktop_lib::secrets",
                               "the OS credential store did not answer within 150ms"));
    store_->release_reads();
    // Waits for the released read to finish; checking the cache earlier would pass before the late
    // answer could reach it.
    EXPECT_TRUE(app_.pump_until([&] { return store_->reads() == 1; }));
    EXPECT_FALSE(cached()); // the late answer is dropped
}

TEST_F(AccessToken, ARefreshThatASignOutOvertookBringsNothingBack) {
    sign_in_locally(expiring_in(5));
    fake::Reply slow =
        fake::json_reply(200, {{"access_token", "late-access"}, {"refresh_token", "late-refresh"}});
    // The delay keeps the refresh in flight while the sign-out below runs.
    slow.delay_head = 400ms;
    service_.script("POST", "/api/v1/auth/refresh", slow);
    auto client = *api::client_from_state(*state_);
    auto pending = start(dictation::access_token(*engine_, client));
    // The sign-out must not start before the refresh request has reached the service, or there
    // would be nothing to overtake.
    ASSERT_TRUE(service_.wait_for_requests(1));

    auto view = run(commands::sign_out(*engine_));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->signed_in);
    auto access = pending.get();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().chain(), "Sign in to Orvane first");
    EXPECT_FALSE(cached());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(account_email(), std::nullopt);
}

// The same race as above, with the store's read in place of the refresh: the session read is
// valid, but its account was forgotten before it arrived.
TEST_F(AccessToken, ASessionReadThatASignOutOvertookIsDropped) {
    const auto session = expiring_in(3600);
    store_->put("ai.orvane.desktop", "session", secrets::render_session(session));
    state_->settings.with([](dictation::Settings& s) { s.account_email = "ann@example.com"; });
    store_->hold_reads();
    auto pending = start(dictation::access_token(*engine_, *api::client_from_state(*state_)));
    ASSERT_TRUE(app_.pump_until([&] { return store_->reads_started() == 1; }));

    (void)commands::forget_account(*engine_);
    store_->release_reads();
    auto access = pending.get();
    ASSERT_FALSE(access);
    EXPECT_EQ(access.error().chain(), "Sign in to Orvane first");
    EXPECT_FALSE(cached());
}

// The read started for the old account finds nothing, which would normally sign the user out. As a
// new session is cached by then, the pending call returns that session's token and the new account
// stays.
TEST_F(AccessToken, AFailedReadDoesNotSignOutAnAccountThatSignedInMeanwhile) {
    state_->settings.with([](dictation::Settings& s) { s.account_email = "old@example.com"; });
    store_->hold_reads(); // the store holds no entry, and the sign-in below cannot write one: the read yields
                          // none
    store_->fail_writes("the keyring is locked");
    auto pending = start(dictation::access_token(*engine_, *api::client_from_state(*state_)));
    ASSERT_TRUE(app_.pump_until([&] { return store_->reads_started() == 1; }));

    // Runs on another thread so that this one can release the held read while the sign-in is under
    // way.
    auto fresh = std::async(std::launch::async, [&] {
        return run(commands::finish_sign_in(*engine_, secrets::Session{"new-access", "new-refresh",
                                                                       api::unix_now() + 3600,
                                                                       "new@example.com", std::nullopt}));
    });
    // The new session must be in the cache before the read is released, since that order is what
    // the test is about.
    ASSERT_TRUE(app_.pump_until([&] { return cached() != nullptr; }));
    store_->release_reads();
    EXPECT_EQ(pending.get(), "new-access");
    ASSERT_TRUE(fresh.get());
    EXPECT_EQ(account_email(), "new@example.com");
}

} // namespace
