/*
 * Exchanges credentials or an old refresh token for a session and checks how the reply becomes its
 * fields. Each test scripts a reply on the fake service for one path, then runs the client
 * coroutine to completion on the fixture's runtime. The reply must be scripted before the request
 * is made. Login starts from nothing but the typed address, while a refresh starts from an
 * existing session and falls back to its values.
 */
#include "api/auth.hpp"
#include "api/device.hpp"
#include "service/fake_service.hpp"

#include <gtest/gtest.h>

namespace {

class TokenExchange : public testing::Test {
  protected:
    // Blocks until the task finishes, so the tests can read its result as a plain value.
    template <class T> T run(base::Task<T> task) { return base::block_on(runtime_, std::move(task)); }

    base::Result<secrets::Session> sign_in_with(nlohmann::json reply) {
        service_.script("POST", "/api/v1/auth/login", fake::json_reply(200, reply));
        // The client is a temporary that lives to the end of this full expression. Blocking inside
        // run therefore finishes the task while the client still exists.
        return run(api::log_in(*api::ApiClient::create(service_.base_url()), "typed@example.com", "pw"));
    }

    base::Result<secrets::Session> refresh_with(nlohmann::json reply) {
        service_.script("POST", "/api/v1/auth/refresh", fake::json_reply(200, reply));
        return run(api::refresh_session(*api::ApiClient::create(service_.base_url()), current_));
    }

    base::Runtime runtime_{2, 2};
    fake::FakeService service_;
    // The expiry of 5 is far in the past, so a refresh that kept it would fail the lower bounds on
    // expires_at.
    secrets::Session current_{"old-access", "old-refresh", 5, "me@example.com", "Me"};
};

TEST_F(TokenExchange, BuildsTheSessionFromTheReply) {
    const auto before = api::unix_now();
    auto session = sign_in_with({{"access_token", "a1"},
                                 {"refresh_token", "r1"},
                                 {"expires_in", 600},
                                 {"user", {{"email", "real@example.com"}, {"full_name", "Dr Who"}}}});
    ASSERT_TRUE(session) << session.error().chain();
    EXPECT_EQ(session->access_token, "a1");
    EXPECT_EQ(session->refresh_token, "r1");
    // The clock is read inside the call, so the expiry is bracketed by readings taken before and
    // after it rather than compared exactly.
    EXPECT_GE(session->expires_at, before + 600);
    EXPECT_LE(session->expires_at, api::unix_now() + 600);
    EXPECT_EQ(session->email, "real@example.com");
    EXPECT_EQ(session->full_name, "Dr Who");
}

TEST_F(TokenExchange, FallsBackToTheTypedAddress) {
    struct Case {
        nlohmann::json user;
        std::string email;
        std::optional<std::string> full_name;
    };
    // A null user leaves the member out of the reply. An email that is present but empty is kept
    // as "", so only a missing one falls back to the typed address.
    for (const auto& c :
         {Case{nullptr, "typed@example.com", std::nullopt},
          Case{{{"full_name", "N"}}, "typed@example.com", "N"}, Case{{{"email", ""}}, "", std::nullopt}}) {
        nlohmann::json reply{{"access_token", "a"}, {"refresh_token", "r"}};
        if (!c.user.is_null()) {
            reply["user"] = c.user;
        }
        auto session = sign_in_with(reply);
        ASSERT_TRUE(session) << session.error().chain();
        EXPECT_EQ(session->email, c.email) << c.user.dump();
        EXPECT_EQ(session->full_name, c.full_name) << c.user.dump();
    }
}

TEST_F(TokenExchange, NeedsARefreshToken) {
    // Unlike a refresh, a login has no earlier token to keep, so a 200 reply without one is still
    // an error.
    auto session = sign_in_with({{"access_token", "a"}, {"expires_in", 60}});
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().chain(), "the server did not return a refresh token");
}

TEST_F(TokenExchange, LifetimesDefaultAndSaturate) {
    const auto before = api::unix_now();
    auto assumed = sign_in_with({{"access_token", "a"}, {"refresh_token", "r"}});
    ASSERT_TRUE(assumed);
    EXPECT_GE(assumed->expires_at, before + 3600);
    EXPECT_LE(assumed->expires_at, api::unix_now() + 3600);

    // Adding the current time to UINT64_MAX would wrap round to a time just before now; the sum
    // must stop at the maximum.
    auto huge = sign_in_with({{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", UINT64_MAX}});
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->expires_at, UINT64_MAX);

    auto refreshed = refresh_with({{"access_token", "a"}, {"expires_in", UINT64_MAX - 10}});
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->expires_at, UINT64_MAX);
}

TEST_F(TokenExchange, ARefreshKeepsWhatTheReplyLeavesOut) {
    const auto before = api::unix_now();
    auto fresh = refresh_with({{"access_token", "new-access"}, {"user", {{"email", "other@example.com"}}}});
    ASSERT_TRUE(fresh) << fresh.error().chain();
    EXPECT_EQ(fresh->access_token, "new-access");
    EXPECT_EQ(fresh->refresh_token, "old-refresh");
    EXPECT_GE(fresh->expires_at, before + 3600);
    EXPECT_EQ(fresh->email, "me@example.com");
    EXPECT_EQ(fresh->full_name, "Me");

    fresh = refresh_with({{"access_token", "newer"}, {"refresh_token", "new-refresh"}, {"expires_in", 10}});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->refresh_token, "new-refresh");
    // The upper bound shows that the given 10 seconds was used, since the assumed 3600 would
    // exceed it.
    EXPECT_LE(fresh->expires_at, api::unix_now() + 10);
}

TEST_F(TokenExchange, ARejectedRefreshGivesTheServiceText) {
    service_.script("POST", "/api/v1/auth/refresh", fake::json_reply(401, {{"error", "Session expired"}}));
    auto fresh = run(api::refresh_session(*api::ApiClient::create(service_.base_url()), current_));
    ASSERT_FALSE(fresh);
    EXPECT_EQ(fresh.error().chain(), "Session expired");
}

} // namespace
