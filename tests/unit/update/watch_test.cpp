#include "platforms.hpp"
#include "support/eventually.hpp"
#include "support/virtual_clock.hpp"
#include "update/check.hpp"
#include "update_fixture.hpp"

namespace {

using update::testing::OTHER_PLATFORM;
using update::testing::THIS_PLATFORM;

using namespace std::chrono_literals;

// Sleeps on the clock in the blocking pool; false once the test is done with the checker.
base::Task<bool> sleep_on(std::shared_ptr<test::VirtualClock> clock,
                          std::shared_ptr<std::atomic<bool>> stop,
                          base::asio::thread_pool* pool,
                          std::chrono::milliseconds d) {
    // Named: g++ 12 destroys a temporary argument of a co_await expression twice.
    auto sleep = [clock, d] {
        clock->sleep_for(d);
        return 0;
    };
    co_await base::run_blocking(*pool, std::move(sleep));
    co_return !stop->load();
}

// The checker on a virtual clock: each of its waits sleeps on the clock in the blocking pool, and ends
// the checker once the test is done with it.
class Watch : public update_test::UpdateFixture {
  protected:
    ~Watch() override {
        stop_->store(true);
        for (int i = 0; watching_.valid() && watching_.wait_for(0s) != std::future_status::ready && i < 500;
             ++i) {
            clock_->advance(24h);
            std::this_thread::sleep_for(10ms);
        }
    }

    void watch(bool install_on_launch) {
        auto clock = clock_;
        auto stop = stop_;
        auto* pool = &app_.runtime().blocking();
        update::Wait wait = [clock, stop, pool](std::chrono::milliseconds d) {
            return sleep_on(clock, stop, pool, d);
        };
        watching_ = start(update::watch(*updates_, install_on_launch, std::move(wait)));
    }

    // Waits until the checker sleeps on the clock, and gives how long from now it sleeps.
    std::chrono::steady_clock::duration sleeping_for() {
        EXPECT_TRUE(test::eventually([&] { return clock_->sleepers() == 1; }));
        auto next = clock_->next_deadline();
        return next ? *next - clock_->now() : std::chrono::steady_clock::duration::zero();
    }

    std::size_t checks() const { return host_.manifest_requests().size(); }

    // Lets the checker through one wait and its check.
    void cycle() {
        const auto before = checks();
        clock_->advance(sleeping_for());
        EXPECT_TRUE(test::eventually([&] { return checks() == before + 1; }));
        EXPECT_TRUE(test::eventually([&] { return clock_->sleepers() == 1 || app_.restarted_with_; }));
    }

    std::shared_ptr<test::VirtualClock> clock_ = std::make_shared<test::VirtualClock>();
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::future<void> watching_;
};

TEST_F(Watch, TheFirstCheckComesAfterThirtySecondsAndInstallsWhatItFinds) {
    publish("0.1.18");
    watch(true);
    EXPECT_EQ(sleeping_for(), 30s);
    EXPECT_EQ(checks(), 0u);
    clock_->advance(30s);
    ASSERT_TRUE(test::eventually([&] { return app_.restarted_with_.has_value(); }));
    EXPECT_EQ(update_test::read_file(executable_), "#!/bin/sh\necho 0.1.18\n");
    // The main window was opened at the update view first.
    app_.pump();
    EXPECT_TRUE(app_.window_record("main").has_value());
}

// The install on launch has no command to reject: the update view, open at "update" and following the
// download, hears of the failure by its event.
TEST_F(Watch, AnInstallOnLaunchThatFailsTellsTheView) {
    publish("0.1.18", {.bytes = "#!/bin/sh\necho 0.1.16\n",
                       .trusted_comment = fake::release_comment("0.1.16", THIS_PLATFORM)});
    watch(true);
    clock_->advance(sleeping_for());
    ASSERT_TRUE(test::eventually([&] { return !app_.events_named("update://failed").empty(); }));
    const std::string text =
        "The update could not be installed. the update's signature is not for version 0.1.18 on " +
        THIS_PLATFORM;
    EXPECT_EQ(app_.events_named("update://failed")[0].payload, text);
    EXPECT_TRUE(test::eventually([&] {
        return log_.contains(spdlog::level::warn, "orvane_desktop_lib::update",
                             "auto-update on launch failed: " + text);
    }));
    EXPECT_FALSE(installing());
    EXPECT_EQ(update::update_status(*updates_).available, true) << "Update now can try again";
    EXPECT_FALSE(app_.restarted_with_);
    EXPECT_EQ(update_test::read_file(executable_), "the running program");
}

TEST_F(Watch, LaterCyclesComeSixHoursAfterTheEndOfTheLastAndNeverInstall) {
    publish("0.1.17");
    watch(true);
    cycle(); // nothing to install at the first check
    publish("0.1.18");
    // A check that takes an hour: the next cycle is counted from its end.
    auto slow = fake::json_reply(200, {{"version", "0.1.18"}, {"platforms", nlohmann::json::object()}});
    slow.delay_head = 300ms;
    host_.answer_manifest(slow);
    clock_->advance(sleeping_for());
    ASSERT_TRUE(test::eventually([&] { return checks() == 2; }));
    clock_->advance(1h);
    EXPECT_EQ(sleeping_for(), 21'600s);
    publish("0.1.18");
    cycle();
    EXPECT_EQ(update::update_status(*updates_).version, "0.1.18");
    EXPECT_FALSE(app_.restarted_with_) << "only the first cycle installs";
    EXPECT_EQ(update_test::read_file(executable_), "the running program");
}

TEST_F(Watch, TheFirstCycleDoesNotInstallWhenItMayNot) {
    struct Case {
        const char* what;
        bool install_on_launch;
        bool dismissed;
        bool busy;
    };
    const Case cases[] = {
        {"started at login", false, false, false},
        {"dismissed", true, true, false},
        {"a dictation starting", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        publish("0.1.18");
        state_->settings.with([&](dictation::Settings& s) {
            s.dismissed_update = c.dismissed ? std::optional<std::string>("0.1.18") : std::nullopt;
        });
        state_->starting.store(c.busy);
        stop_->store(false);
        watch(c.install_on_launch);
        cycle();
        EXPECT_EQ(update::update_status(*updates_).available, true);
        EXPECT_EQ(labels().back(), "Update to 0.1.18\xE2\x80\xA6");
        state_->starting.store(false);
        cycle(); // nor does any later one
        EXPECT_FALSE(app_.restarted_with_);
        EXPECT_TRUE(app_.events_named("update://progress").empty());
        // Ends this checker before the next case starts its own.
        stop_->store(true);
        clock_->advance(24h);
        ASSERT_EQ(watching_.wait_for(test::EVENT_LIMIT), std::future_status::ready);
        host_.server().clear_requests();
    }
}

} // namespace
