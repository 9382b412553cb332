#include "api/device.hpp"
#include "commands/account_flows.hpp"
#include "lib/setup.hpp"
#include "unit/account/account_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

secrets::Session ann() {
    return secrets::Session{"access-1", "refresh-1", api::unix_now() + 3600, "ann@example.com", std::nullopt};
}

// The account's record, with a preference that differs from the settings'.
fake::Reply record(std::chrono::milliseconds delay = 0ms) {
    auto reply =
        fake::json_reply(200, {{"default_language", "nl"}, {"desktop_preferences", {{"ai_cleanup", false}}}});
    reply.delay_head = delay;
    return reply;
}

class StartupRefresh : public account_test::AccountFixture {};

TEST_F(StartupRefresh, AppliesTheAccountsRecord) {
    sign_in_locally(ann());
    service_.script("GET", "/api/v1/dictation/bootstrap", record());
    run(lib::refresh_account_on_start(*engine_));
    ASSERT_TRUE(state_->bootstrap.get());
    EXPECT_EQ(state_->bootstrap.get()->default_language, "nl");
    EXPECT_FALSE(state_->settings.get().ai_cleanup);
}

TEST_F(StartupRefresh, ARecordFetchedForAnAccountSignedOutMeanwhileIsDropped) {
    sign_in_locally(ann());
    service_.script("GET", "/api/v1/dictation/bootstrap", record(400ms));
    auto refresh = start(account_test::finished(lib::refresh_account_on_start(*engine_)));
    ASSERT_TRUE(service_.wait_for_requests(1));
    commands::forget_account(*engine_); // the user signs out while the record is on its way
    refresh.get();

    EXPECT_FALSE(state_->bootstrap.get());          // nothing of the old account's record is cached
    EXPECT_TRUE(state_->settings.get().ai_cleanup); // nor its preferences written into the settings
    ASSERT_TRUE(settings_file());
    EXPECT_EQ(settings_file()->find("\"ai_cleanup\": false"), std::string::npos);
    EXPECT_TRUE(app_.events_named("dictation://bar").empty());
}

} // namespace
