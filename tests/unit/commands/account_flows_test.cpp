/*
 * Drives the account commands against a scripted HTTP service: signing in by password or code,
 * asking for a code, signing out and building the account view. A test scripts its replies, runs a
 * command to its end, then looks at the places a session can live: the cached copy in the state,
 * the stored entry and the settings. The state's bootstrap and speech token caches belong to an
 * account too, so they are checked when the account changes. A refused sign-in must leave all this
 * empty, while a sign-out must succeed even if the service refuses, stalls or holds no usable
 * session.
 */
#include "api/api_client.hpp"
#include "api/device.hpp"
#include "commands/account_flows.hpp"
#include "stream/stt_token.hpp"
#include "unit/account/account_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using account_test::AccountFixture;

class AccountFlows : public AccountFixture {
  protected:
    // Expires an hour ahead, so it stays valid for the whole test. The refresh token differs from
    // the "fake-refresh-token" a new sign-in gets, which lets a test tell the two sessions apart.
    secrets::Session session(std::string access = "old-access") {
        return secrets::Session{std::move(access), "old-refresh", api::unix_now() + 3600, "ann@example.com",
                                "Ann"};
    }
};

// Login is not scripted here: the fixture's service answers it by itself with its own user and
// tokens. The bootstrap is scripted so that its values can be followed into the view and the
// state.
TEST_F(AccountFlows, SigningInKeepsTheSessionAndAppliesTheAccount) {
    service_.script("GET", "/api/v1/dictation/bootstrap",
                    fake::json_reply(200, {{"default_language", "en"},
                                           {"note_templates", {{{"id", 4}, {"name", "SOAP"}}}},
                                           {"desktop_preferences", {{"sounds", false}}}}));
    auto view = run(commands::sign_in(*engine_, "Typed@Example.com", "correct horse"));
    ASSERT_TRUE(view) << view.error().chain();
    EXPECT_TRUE(view->signed_in);
    EXPECT_EQ(view->email, "clinician@example.com"); // the reply's user wins over the typed address
    EXPECT_EQ(view->full_name, "Test Clinician");
    // Comes from desktop_preferences in the scripted bootstrap, so the preferences must be applied
    // before the view is built.
    EXPECT_FALSE(view->sounds);

    auto requests = service_.requests();
    // The order matters: the bootstrap request carries the access token that the login reply has
    // just delivered.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/auth/login");
    EXPECT_EQ(requests[1].target, "/api/v1/dictation/bootstrap");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer fake-access-token");

    ASSERT_TRUE(cached());
    EXPECT_EQ(cached()->refresh_token, "fake-refresh-token");
    // The stored entry must be the exact rendering of the cached session, or the next launch would
    // continue with a different one than this launch uses.
    EXPECT_EQ(stored(), secrets::render_session(*cached()));
    EXPECT_EQ(account_email(), "clinician@example.com");
    ASSERT_TRUE(settings_file());
    EXPECT_NE(settings_file()->find("\"account_email\": \"clinician@example.com\""), std::string::npos);
    ASSERT_TRUE(state_->bootstrap.get());
    EXPECT_EQ(state_->bootstrap.get()->note_templates.size(), 1u);
    EXPECT_EQ(app_.events_named("dictation://bar").size(), 1u);
    // Neither the password nor the two tokens may show up in a log record.
    EXPECT_TRUE(logs_leave_out({"correct horse", "fake-access-token", "fake-refresh-token"}));
}

// Two kinds of refusal: the service says no with a 401, whose text is passed on to the user, and
// the service says yes with a reply that cannot make a session.
TEST_F(AccountFlows, ARejectedSignInChangesNothing) {
    service_.script("POST", "/api/v1/auth/login",
                    fake::json_reply(401, {{"error", "Invalid email or password"}}));
    auto view = run(commands::sign_in(*engine_, "ann@example.com", "wrong"));
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message(), "Invalid email or password");

    // A 200 is not enough. With an access token but no refresh token the command reports an error
    // instead of keeping half a session.
    service_.script("POST", "/api/v1/auth/passwordless_verify",
                    fake::json_reply(200, {{"access_token", "a"}}));
    view = run(commands::verify_code(*engine_, "ann@example.com", "123456"));
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message(), "the server did not return a refresh token");

    EXPECT_FALSE(cached());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(account_email(), std::nullopt);
    EXPECT_EQ(settings_file(), std::nullopt);
    // Stricter than finding the store empty: it also rules out an entry that was written and then
    // deleted again.
    EXPECT_EQ(store_->writes(), 0);
}

// The session counts from the moment the service accepts the code; the bootstrap is an extra whose
// 500 must not turn the sign-in into an error.
TEST_F(AccountFlows, AFailedBootstrapFetchStillSignsIn) {
    service_.script("GET", "/api/v1/dictation/bootstrap", fake::json_reply(500, {{"error", "down"}}));
    auto view = run(commands::verify_code(*engine_, "ann@example.com", " 123456 "));
    ASSERT_TRUE(view) << view.error().chain();
    EXPECT_TRUE(view->signed_in);
    // The code goes out as typed, with the blanks around " 123456 " kept. The raw strings need the
    // x delimiter because the device name's closing parenthesis is followed by a quote, which
    // would end a plain raw string early.
    EXPECT_EQ(service_.requests_to("POST", "/api/v1/auth/passwordless_verify").at(0).body,
              R"x({"device_name":"Orvane Desktop ()x" ORVANE_OS_FAMILY
              R"x( PC-17)","email":"ann@example.com","otp":" 123456 "})x");
    // The failed bootstrap fetch leaves no log record either.
    EXPECT_TRUE(logs_.records().empty());
}

// Ann's caches are filled by hand, then Bob signs in. Anything still there afterwards would show
// Bob the note templates of Ann or let him dictate with her token.
TEST_F(AccountFlows, ANewAccountDoesNotInheritThePreviousAccountsCaches) {
    sign_in_locally(session());
    state_->bootstrap.set(
        std::make_shared<api::Bootstrap>(api::Bootstrap{"fr", 9, {{9, "Old", std::nullopt}}, {}, {}, {}}));
    // Valid for another 5000 seconds and for the same base URL, so neither its age nor its address
    // can explain why it is gone; the change of account must.
    state_->stt_token.set(std::make_shared<stream::SttTokenCache>(
        stream::SttTokenCache{"old-stt", api::unix_now() + 5000, service_.base_url(), "ann@example.com"}));
    // The fetch fails on purpose. A successful one would replace the old bootstrap and hide a
    // missing clear; with the 503, null can come from clearing alone.
    service_.script("GET", "/api/v1/dictation/bootstrap", fake::json_reply(503, {}));
    auto view = run(commands::sign_in(*engine_, "bob@example.com", "pw"));
    ASSERT_TRUE(view) << view.error().chain();
    EXPECT_EQ(state_->bootstrap.get(), nullptr);
    EXPECT_EQ(state_->stt_token.get(), nullptr);
}

// An http: address for another computer left in the settings file: the sign-in page shows why nothing
// was sent.
TEST_F(AccountFlows, SigningInOverClearTextToAnotherComputerIsRefused) {
    // Changed in the running state, so both commands below meet the address directly. Password and
    // code sign-in are tried one after the other because each would send a credential of its own.
    state_->settings.with([](dictation::Settings& s) { s.base_url = "http://notes.example.org"; });
    auto view = run(commands::sign_in(*engine_, "ann@example.com", "correct horse"));
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message(), api::INSECURE_BASE_URL);
    auto code = run(commands::verify_code(*engine_, "ann@example.com", "123456"));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message(), api::INSECURE_BASE_URL);
    EXPECT_FALSE(cached());
    EXPECT_EQ(stored(), std::nullopt);
}

// Asking for a code depends on the status and not on the body: the unrelated "anything" field is
// accepted with the 200, while the 422 hands its error text to the caller. Neither answer creates
// a session.
TEST_F(AccountFlows, RequestingACodeAnswersNullOrTheServiceText) {
    service_.script("POST", "/api/v1/auth/passwordless",
                    fake::json_reply(200, {{"anything", nlohmann::json::array({1, 2})}}));
    EXPECT_TRUE(run(commands::request_code(*engine_, "ann@example.com")));
    service_.script("POST", "/api/v1/auth/passwordless",
                    fake::json_reply(422, {{"error", "Unknown address"}}));
    auto rejected = run(commands::request_code(*engine_, "nobody@example.com"));
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "Unknown address");
    EXPECT_FALSE(cached());
}

// The service answers the logout with a 401, yet the command succeeds and clears the cached
// session, the stored entry, the bootstrap and the site data.
TEST_F(AccountFlows, SigningOutForgetsEverywhere) {
    sign_in_locally(session());
    // An empty bootstrap is enough: the pointer is not null before the sign-out, so null
    // afterwards proves the clear.
    state_->bootstrap.set(std::make_shared<api::Bootstrap>());
    service_.script("DELETE", "/api/v1/auth/logout", fake::json_reply(401, {{"error", "expired"}}));
    auto view = run(commands::sign_out(*engine_));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->signed_in);
    EXPECT_EQ(view->email, std::nullopt);
    EXPECT_EQ(view->full_name, std::nullopt);
    auto logout = service_.requests_to("DELETE", "/api/v1/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].body, R"({"refresh_token":"old-refresh"})");
    // The refresh token in the body names the session to end; no access token is sent along.
    EXPECT_EQ(logout[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(cached());
    EXPECT_EQ(state_->bootstrap.get(), nullptr);
    EXPECT_EQ(site_clears_.load(), 1);
    EXPECT_TRUE(logs_.records().empty());
}

// The session was never read this launch: the stored one is read so that its refresh token is revoked
// on the service, not left valid behind the deleted entry.
TEST_F(AccountFlows, SigningOutWithoutACachedSessionRevokesTheStoredOne) {
    // Put straight into the store, without sign_in_locally, so the cache stays empty and the
    // command has to read the entry itself.
    store_->put("ai.orvane.desktop", "session", secrets::render_session(session()));
    state_->settings.with([](dictation::Settings& s) { s.account_email = "ann@example.com"; });
    auto view = run(commands::sign_out(*engine_));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->signed_in);
    auto logout = service_.requests_to("DELETE", "/api/v1/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].body, R"({"refresh_token":"old-refresh"})");
    EXPECT_EQ(stored(), std::nullopt);

    // With nothing stored either, nothing is sent.
    service_.clear_requests();
    // A second sign-out is harmless: it still succeeds, and without a refresh token there is
    // nothing to revoke.
    ASSERT_TRUE(run(commands::sign_out(*engine_)));
    EXPECT_TRUE(service_.requests().empty());
}

// With the read stuck, the refresh token stays unknown, so no logout request can be made. The
// command must still answer and delete the entry rather than wait for the store.
TEST_F(AccountFlows, ASignOutWhoseSessionReadHangsAnswersAtTheReadLimit) {
    shorten(300ms, 200ms);
    store_->put("ai.orvane.desktop", "session", secrets::render_session(session()));
    state_->settings.with([](dictation::Settings& s) { s.account_email = "ann@example.com"; });
    // Held after the put, so the entry exists but cannot be read back by the command.
    store_->hold_reads();
    auto view = run(commands::sign_out(*engine_));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->signed_in);
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(AccountFlows, SigningOutWorksWithTheServiceUnreachable) {
    shorten(300ms);
    sign_in_locally(session());
    fake::Reply never = fake::json_reply(200, {});
    // Far longer than the 300 ms limit set above, so the command has to give up on the reply and
    // finish the sign-out locally.
    never.delay_head = 5s;
    service_.script("DELETE", "/api/v1/auth/logout", never);
    auto view = run(commands::sign_out(*engine_));
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->signed_in);
    EXPECT_EQ(stored(), std::nullopt);
}

// The service's answer to the sign-out comes after a new sign-in: the new account's stored session stays.
TEST_F(AccountFlows, ASignInDuringTheSignOutsServerCallKeepsItsSession) {
    sign_in_locally(session());
    fake::Reply slow = fake::json_reply(200, {});
    slow.delay_head = 2s; // the sign-in below finishes within it
    service_.script("DELETE", "/api/v1/auth/logout", slow);
    auto signed_out = start(commands::sign_out(*engine_));
    // The logout request has reached the service, so the sign-out is now waiting for its slow
    // reply. Signing in before this point would test a different order.
    ASSERT_TRUE(service_.wait_for_requests(1));

    auto view = run(commands::sign_in(*engine_, "clinician@example.com", "correct horse"));
    ASSERT_TRUE(view) << view.error().chain();
    // Taken while the sign-out is still waiting. Comparing the store with it once more after the
    // sign-out ends would reveal a late delete or overwrite.
    const std::string kept = secrets::render_session(*cached());
    ASSERT_EQ(stored(), kept);

    // Waits for the delayed reply to be handled; the checks below mean nothing before that.
    ASSERT_TRUE(signed_out.get());
    EXPECT_EQ(service_.requests_to("DELETE", "/api/v1/auth/logout").size(), 1u);
    EXPECT_EQ(stored(), kept);
    ASSERT_TRUE(cached());
    EXPECT_EQ(cached()->refresh_token, "fake-refresh-token");
}

TEST_F(AccountFlows, TheAccountViewCarriesTheSettingsAndNoToken) {
    sign_in_locally(session("secret-access"));
    state_->settings.with([](dictation::Settings& s) {
        s.theme = dictation::Theme::System;
        // Left unset on purpose: the view must report it as false and not as null.
        s.start_at_login.reset();
        s.hotkey.double_tap_ms = 250;
    });
    const std::string json = commands::account(*state_).to_json().dump();
    EXPECT_EQ(json.find("secret-access"), std::string::npos);
    EXPECT_EQ(json.find("old-refresh"), std::string::npos);
    // An ordered parse keeps the keys as the text has them. The plain json type would sort them,
    // and the comparison with the list below would fail.
    const auto view = nlohmann::ordered_json::parse(json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : view.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"signed_in", "email", "full_name", "base_url", "onboarding_complete",
                                        "ai_cleanup", "sounds", "theme", "save_dictations", "start_at_login",
                                        "hotkey", "double_tap_ms", "hold_ms"}));
    EXPECT_EQ(view["email"], "ann@example.com");
    EXPECT_EQ(view["full_name"], "Ann");
    EXPECT_EQ(view["theme"], "system");
    EXPECT_EQ(view["start_at_login"], false);
    EXPECT_EQ(view["double_tap_ms"], 250);
    // Not set in this test, so 350 is the default, next to the 250 that was changed.
    EXPECT_EQ(view["hold_ms"], 350);

    // Signed in, with the stored session not read yet: no name.
    state_->session.set(nullptr);
    EXPECT_EQ(commands::account(*state_).full_name, std::nullopt);
    // Being signed in does not depend on the cached session; the name does, since it is read from
    // there.
    EXPECT_TRUE(commands::account(*state_).signed_in);
}

} // namespace
