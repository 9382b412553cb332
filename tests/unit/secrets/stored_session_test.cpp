/*
 * Drives session storage against a fake credential store, both by direct calls and through tasks
 * run on the app's runtime. A direct write returns its error with context, while the tasks turn a
 * failed save or a read that takes too long into a log record. The tests compare the results with
 * the fake's raw entry and its counters, which show what really reached the store. The last test
 * puts a wrapper around a size-limited fake, so that one long session spans two entries.
 */
#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/long_secrets.hpp"
#include "secrets/stored_session.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_services.hpp"
#include "support/headless_app.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr const char* TARGET = "orvane_desktop_lib::secrets";

// Wraps a task without a result in one that returns a number, so that run_on can pass it to
// block_on like a task with a value. The 0 carries no meaning.
base::Task<int> finished(base::Task<void> task) {
    co_await std::move(task);
    co_return 0;
}

void run_on(test::HeadlessApp& app, base::Task<void> task) {
    base::block_on(app.runtime(), finished(std::move(task)));
}

class StoredSession : public testing::Test {
  protected:
    // This body runs before the members are destroyed, so a read still held back is let go while
    // app_ and store_ exist. The durations are global, and a shortened limit would otherwise carry
    // over into later tests.
    ~StoredSession() override {
        store_->release_reads();
        base::set_durations(base::Durations{});
    }

    template <class T> T run(base::Task<T> task) { return base::block_on(app_.runtime(), std::move(task)); }
    void run(base::Task<void> task) { run_on(app_, std::move(task)); }

    std::optional<std::string> entry() const { return store_->stored("ai.orvane.desktop", "session"); }

    secrets::Session session_{"access", "refresh", 1700000000, "ann@example.com", "Ann"};
    // The order of these members matters. The log capture comes first, so it is there before the
    // others start and outlives them. app_ is built from fakes_, and sessions_ needs both store_
    // and the runtime of app_.
    base::log::Capture logs_;
    test::FakeServices fakes_;
    // The same object the app gets through its services, so the tests can set up failures and look
    // at entries behind its back.
    std::shared_ptr<test::FakeCredentialStore> store_ = fakes_.credentials;
    test::HeadlessApp app_{fakes_.services()};
    secrets::SessionStore sessions_{store_, app_.runtime().blocking()};
};

TEST_F(StoredSession, RoundTripsThroughTheOneEntry) {
    run(secrets::save_session(sessions_, session_));
    EXPECT_EQ(entry(), secrets::render_session(session_));
    EXPECT_EQ(run(secrets::read_session(sessions_)), session_);
    run(secrets::erase_session(sessions_));
    EXPECT_EQ(entry(), std::nullopt);
    EXPECT_EQ(run(secrets::read_session(sessions_)), std::nullopt);
    run(secrets::erase_session(sessions_)); // a missing entry is no failure
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(StoredSession, AnUnreadableEntryReadsAsNoneAndStays) {
    store_->put("ai.orvane.desktop", "session", R"({"access_token":"a"})");
    EXPECT_EQ(secrets::load_session(*store_), std::nullopt);
    EXPECT_EQ(entry(), R"({"access_token":"a"})");
    // From here the store cannot even be opened. The result is the same as for unreadable text: no
    // session, and no log record either.
    store_->fail_open("no bus");
    EXPECT_EQ(secrets::load_session(*store_), std::nullopt);
    EXPECT_TRUE(logs_.records().empty());
}

TEST_F(StoredSession, WriteFailuresCarryTheirContext) {
    store_->fail_writes("the keyring is locked");
    auto written = secrets::store_session(*store_, session_);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().chain(),
              "writing the session to the OS credential store: the keyring is locked");

    // Writes are still set to fail, but opening comes first, so its error is the one reported.
    store_->fail_open("no bus");
    written = secrets::store_session(*store_, session_);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().chain(), "opening the OS credential store: no bus");

    // The task form has the same error chain, but sends it to the log behind words of its own.
    run(secrets::save_session(sessions_, session_));
    EXPECT_TRUE(logs_.contains(spdlog::level::err, TARGET,
                               "could not save the session: opening the OS credential store: no bus"));
}

TEST_F(StoredSession, AReadThatOutlivesItsLimitIsLeftToFinish) {
    base::Durations d;
    // Short enough to keep the test quick. The limit also appears in the expected log line.
    d.session_read = 150ms;
    base::set_durations(d);
    store_->put("ai.orvane.desktop", "session", secrets::render_session(session_));
    store_->hold_reads();
    EXPECT_EQ(run(secrets::read_session(sessions_)), std::nullopt);
    EXPECT_TRUE(
        logs_.contains(spdlog::level::err, TARGET, "the OS credential store did not answer within 150ms"));
    // The count rises when a held read gets through, so 0 means it is still waiting although the
    // caller already has its answer.
    EXPECT_EQ(store_->reads(), 0);

    store_->release_reads();
    // The abandoned read is not cancelled. Waiting for it to be counted keeps it from overlapping
    // the next read, which must succeed as usual.
    EXPECT_TRUE(app_.pump_until([&] { return store_->reads() == 1; }));
    EXPECT_EQ(run(secrets::read_session(sessions_)), session_);
}

TEST_F(StoredSession, AnUnwantedWriteIsSkipped) {
    // The last argument is asked whether the session is still wanted. On false the save ends
    // before anything is written.
    run(secrets::save_session(sessions_, session_, [] { return false; }));
    EXPECT_EQ(store_->writes(), 0);
    EXPECT_EQ(entry(), std::nullopt);
}

// Long tokens make a session larger than one Credential Manager entry keeps (2,560 bytes): without
// the pieces the write fails and the user is signed out at the next start.
TEST(LongSession, IsKeptInPiecesWhereOneEntryIsTooSmall) {
    auto limited = std::make_shared<test::FakeCredentialStore>();
    limited->limit_secrets(2'560);
    // The tokens alone take 2,900 + 1,700 = 4,600 bytes: too many for one entry of 2,560, but
    // within the 5,120 of two.
    const secrets::Session session{std::string(2'900, 'a'), std::string(1'700, 'r'), 1700000000,
                                   "ann@example.com", "Ann"};
    auto written = secrets::store_session(*limited, session);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().chain(), "writing the session to the OS credential store: the secret is "
                                       "larger than the credential store keeps");

    // The wrapper stores into limited, whose own count then shows how many entries one session
    // really takes.
    auto store = platform::keep_long_secrets(limited, 2'560);
    ASSERT_TRUE(secrets::store_session(*store, session));
    EXPECT_EQ(secrets::load_session(*store), session);
    EXPECT_EQ(limited->entries(), 2u);
    // Deleting must take every piece, or part of a token would stay behind in the store.
    secrets::delete_session(*store);
    EXPECT_EQ(limited->entries(), 0u);
}

} // namespace
