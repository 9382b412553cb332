/*
 * Drives start at login through its failures with a fake login item: a refused registration, a
 * refused removal, an unreadable state and no facility at all. Each test compares the setting in
 * memory, mostly also the saved one, and the logged lines.
 */
#include "autostart/autostart.hpp"
#include "unit/autostart/autostart_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test::err;
using test::StartAtLogin;
using test::TARGET;
using test::warn;

TEST_F(StartAtLogin, FirstLaunchWhoseRegistrationIsRefusedStaysUnset) {
    auto& fake = use_fake();
    fake.fail_enable = true;

    autostart::sync(*engine_);

    EXPECT_EQ(setting(), std::nullopt);
    EXPECT_EQ(saved_setting(), "null"); // the false that set_enabled stored is put back
    EXPECT_TRUE(logs_.contains(err, TARGET, "could not register the Orvane login item: access denied"));
    // One attempt: sync does not retry a refused registration.
    EXPECT_EQ(fake.enables, 1);
}

TEST_F(StartAtLogin, RemovalThatFailsStoresTheRealState) {
    auto& fake = use_fake();
    fake.present = true;
    fake.fail_disable = true;
    set_setting(false);

    // Returns the state after the attempt, not the one asked for: the item is still present, so
    // the result is true and the setting follows it.
    EXPECT_TRUE(autostart::set_enabled(*engine_, false));

    EXPECT_EQ(setting(), true);
    EXPECT_EQ(saved_setting(), "true");
    EXPECT_TRUE(logs_.contains(err, TARGET, "could not remove the Orvane login item: access denied"));
}

TEST_F(StartAtLogin, FailedQueryIsLoggedOnceBySyncAndReadsFalse) {
    auto& fake = use_fake();
    fake.fail_query = true;
    set_setting(true);

    autostart::sync(*engine_);

    // A state that cannot be read counts as off, and this replaces the stored true.
    EXPECT_EQ(setting(), false);
    auto lines = logs_.messages(TARGET);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "could not read whether Orvane starts at login: the key cannot be read"),
              1);
}

// No use helper is called, so the engine from SetUp runs without a login item. The false results
// do not touch the stored true, and the empty text below means no settings file was written.
TEST_F(StartAtLogin, WithoutTheFacilityNothingChanges) {
    set_setting(true);

    autostart::sync(*engine_);
    EXPECT_FALSE(autostart::set_enabled(*engine_, false));
    EXPECT_FALSE(autostart::is_enabled(*engine_));

    EXPECT_EQ(setting(), true);
    EXPECT_EQ(saved_setting(), "");
    EXPECT_TRUE(logs_.contains(warn, TARGET, "start at login is not available on this machine"));
    EXPECT_TRUE(logs_.contains(err, TARGET, "start at login is not available on this machine"));
}

} // namespace
