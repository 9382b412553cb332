/*
 * Drives the check, install and dismissal of updates through a shared fixture: a release is
 * published, the coroutine is run, and the status, tray labels, events, log and executable are
 * read afterwards. A check has to find a version before an install can go ahead, so tests publish,
 * check and then install. An install gives no text when it succeeds and the user's text when it is
 * refused or fails. Two marks on the shared state steer it: one for an install under way, one that
 * holds back new dictations while the update is applied.
 */
#include "base/json.hpp"
#include "platforms.hpp"
#include "staging.hpp"
#include "support/eventually.hpp"
#include "update/install.hpp"
#include "update_fixture.hpp"

namespace {

using update::testing::OTHER_PLATFORM;
using update::testing::THIS_PLATFORM;

using update_test::UpdateFixture;

constexpr auto WARN = spdlog::level::warn;
constexpr auto INFO = spdlog::level::info;
constexpr auto ERR = spdlog::level::err;
// The log target that the log expectations filter by; a line logged under another target would not
// be found.
constexpr const char* TARGET = "orvane_desktop_lib::update";

using Updates = UpdateFixture;

TEST_F(Updates, ACheckRecordsWhatItFoundAndLabelsTheTray) {
    publish("0.1.18");
    EXPECT_EQ(run(update::check(*updates_)), "0.1.18");
    // The three escaped bytes are the UTF-8 form of the single ellipsis character, not three dots.
    EXPECT_EQ(labels(), std::vector<std::string>{"Update to 0.1.18\xE2\x80\xA6"});
    // Comparing the dumped text pins the field names, their order and the nulls all at once.
    EXPECT_EQ(
        base::json::dump_compact(status()),
        R"({"available":true,"version":"0.1.18","current_version":"0.1.17","notes":"Faster start-up.\nFixes )"
        R"(the shortcut on some keyboards.","installing":false,"error":null})");

    // Offering the version that is already running counts as finding nothing, so the earlier
    // result and its label must both be taken back.
    publish("0.1.17");
    EXPECT_EQ(run(update::check(*updates_)), std::nullopt);
    EXPECT_EQ(labels().back(), "Check for updates\xE2\x80\xA6");
    EXPECT_EQ(status()["available"], false);
}

TEST_F(Updates, AFailedCheckAfterASuccessForgetsTheUpdateAndKeepsItsError) {
    publish("0.1.18");
    ASSERT_EQ(run(update::check(*updates_)), "0.1.18");
    // The 503 takes the place of the good manifest. The failed check must undo the earlier find:
    // the version falls back from 0.1.18 to the running 0.1.17 and the notes to null.
    host_.answer_manifest(fake::json_reply(503, {{"error", "maintenance"}}));
    EXPECT_EQ(run(update::check(*updates_)), std::nullopt);
    EXPECT_EQ(base::json::dump_compact(status()),
              R"({"available":false,"version":"0.1.17","current_version":"0.1.17","notes":null,)"
              R"("installing":false,"error":"the release host answered 503 Service Unavailable"})");
    EXPECT_EQ(labels().back(), "Check for updates\xE2\x80\xA6");
    EXPECT_TRUE(log_.contains(
        WARN, TARGET, "could not check for updates: the release host answered 503 Service Unavailable"));

    // The next good check clears it.
    publish("0.1.19");
    EXPECT_EQ(run(update::check(*updates_)), "0.1.19");
    EXPECT_EQ(status()["error"], nullptr);
}

TEST_F(Updates, AnUpdaterThatCannotBeSetUpIsAFailedCheck) {
    // `auto` makes a copy here, so breaking the key does not touch the managed settings until the
    // copy is handed to manage().
    auto settings = app_.state<update::UpdaterSettings>();
    settings.public_key = "broken";
    app_.manage(std::make_shared<update::UpdaterSettings>(settings));
    // updates_ holds a pointer to the settings, so managing a new object is not enough: without
    // this line the check would go on with the object it pointed at before.
    updates_->settings = &app_.state<update::UpdaterSettings>();
    EXPECT_EQ(run(update::check(*updates_)), std::nullopt);
    EXPECT_EQ(status()["error"], "reading the update key");
}

TEST_F(Updates, TheTraysCheckSendsTheRouteWhateverItFound) {
    // A failed check is the telling case, as it has nothing to show, yet exactly one navigation
    // must still go out.
    host_.answer_manifest(fake::json_reply(500, {{"error", "x"}}));
    run(update::check_and_show(*updates_));
    auto routes = app_.events_named("app://navigate");
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].payload, "update");
}

TEST_F(Updates, InstallRefusesInTheOrderGiven) {
    // A dictation starting comes first, even with nothing found.
    state_->starting.store(true);
    EXPECT_EQ(run(update::install(*updates_)), "Finish the dictation you're recording, then update.");
    // Clearing the mark lets the second refusal show through: no check has run, so there is no
    // found version.
    state_->starting.store(false);
    EXPECT_EQ(run(update::install(*updates_)), "There is no update to install.");
    EXPECT_FALSE(installing());
    EXPECT_TRUE(log_.messages(TARGET).empty()) << "refusals are not logged";
    EXPECT_TRUE(app_.events_named("update://failed").empty()) << "nor sent: no install was under way";
}

TEST_F(Updates, InstallReplacesTheExecutableAndRestarts) {
    const std::string next = "#!/bin/sh\necho the next program\n" + std::string(50'000, '#');
    // Without an announced length the total is unknown. The 50 ms pause after 1000 bytes splits
    // the body of just over 50,000, so that progress is reported more than once, as the count of
    // events below requires.
    publish("0.1.18", {.bytes = next,
                       .announce_length = false,
                       .pause_after = 1000,
                       .pause = std::chrono::milliseconds(50)});
    ASSERT_EQ(run(update::check(*updates_)), "0.1.18");
    EXPECT_EQ(run(update::install(*updates_)), std::nullopt);

    EXPECT_EQ(executable(), next);
    if (std::string_view(ORVANE_OS_FAMILY) == "linux") { // Windows has no mode that makes a file a program
        const auto mode = std::filesystem::status(executable_).permissions();
        EXPECT_NE(mode & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    }
    // restarted_with_ is empty until a restart is asked for, so this checks both that one was and
    // that it passes on the program's own arguments.
    EXPECT_EQ(app_.restarted_with_, app_.args_);
    EXPECT_TRUE(installing()) << "the program is restarting";
    EXPECT_TRUE(log_.contains(INFO, TARGET, "update downloaded, installing"));
    EXPECT_TRUE(log_.contains(INFO, TARGET, "updated to 0.1.18, restarting"));

    // Totals stay null without a length; the running count rises to the file's size.
    const auto events = progress();
    ASSERT_GE(events.size(), 2u);
    // Each event is a pair of the bytes received so far and the total. Starting at 0 and asking
    // for strictly more rules out an event for no bytes as well as a repeated count.
    std::uint64_t last = 0;
    for (const auto& event : events) {
        ASSERT_TRUE(event.is_array() && event.size() == 2);
        EXPECT_TRUE(event[1].is_null());
        EXPECT_GT(event[0].get<std::uint64_t>(), last);
        last = event[0].get<std::uint64_t>();
    }
    EXPECT_EQ(last, next.size());
    EXPECT_TRUE(update::testing::staged_files(executable_).empty()) << "nothing of the download is left";
}

TEST_F(Updates, ProgressCarriesTheAnnouncedTotal) {
    const std::string next(20'000, 'x');
    publish("0.1.18", {.bytes = next});
    ASSERT_EQ(run(update::check(*updates_)), "0.1.18");
    EXPECT_EQ(run(update::install(*updates_)), std::nullopt);
    const auto events = progress();
    ASSERT_FALSE(events.empty());
    // The length is announced here, so the last event is [20000, 20000].
    EXPECT_EQ(events.back(), nlohmann::json::array({next.size(), next.size()}));
}

TEST_F(Updates, AFailedInstallLeavesTheProgramAndCanBeTriedAgain) {
    using Faults = fake::SigningKey::Faults;
    struct Case {
        const char* what;
        fake::Package package;
        // Compared only with the start of the message, so further causes may follow it without
        // failing the case.
        std::string text;
        // Only the stalled download is judged over a short stretch: the others arrive whole however
        // loaded the machine.
        std::chrono::milliseconds stall = test::EVENT_LIMIT;
    };
    // The older release's package has no signature fault set: it fails because its trusted comment
    // names 0.1.16 while the check found 0.1.18. The stalled one sends 10,000 of 30,000 bytes and
    // then pauses for 120 seconds, so the 1 second limit ends it long before the rest could come.
    const Case cases[] = {
        {"tampered",
         {.bytes = "evil", .tampered = true},
         "The update could not be installed. the update package does not match its signature"},
        {"wrong key id",
         {.bytes = "other", .signature_faults = Faults{.other_key_id = true}},
         "The update could not be installed. the update was signed with another key"},
        {"bad trusted comment",
         {.bytes = "other", .signature_faults = Faults{.changed_trusted_comment = true}},
         "The update could not be installed. the trusted comment of the update's signature does not match "
         "it"},
        {"missing",
         {.bytes = "gone", .failing_status = 404},
         "The update could not be installed. Download request failed with status: 404 Not Found"},
        {"an older release's package",
         {.bytes = "#!/bin/sh\necho 0.1.16\n",
          .trusted_comment = fake::release_comment("0.1.16", THIS_PLATFORM)},
         "The update could not be installed. the update's signature is not for version 0.1.18 on " +
             THIS_PLATFORM},
        {"stalled",
         {.bytes = std::string(30'000, 's'),
          .pause_after = 10'000,
          .pause = std::chrono::milliseconds(120'000)},
         "The update could not be installed. the download of the update package stalled: less than 1024 "
         "bytes a second arrived for 1 second",
         std::chrono::milliseconds(1000)},
    };
    for (const auto& c : cases) {
        // Fresh durations for each case, so that the short stall limit of one is not carried over
        // to another.
        base::Durations d;
        d.update_stall = c.stall;
        base::set_durations(d);
        publish("0.1.18", c.package);
        // Going through check and install again on the same objects is what proves the retry: an
        // installing mark left by the case before would bring a refusal instead of this case's
        // text.
        ASSERT_EQ(run(update::check(*updates_)), "0.1.18");
        // The events pile up over the whole test, so each case counts from what was there before
        // it.
        const auto failed_before = app_.events_named("update://failed").size();
        auto text = run(update::install(*updates_));
        ASSERT_TRUE(text) << c.what;
        EXPECT_EQ(text->substr(0, std::string_view(c.text).size()), c.text) << c.what;
        // The view that follows the download learns of it even when no command of its own asked.
        const auto failed = app_.events_named("update://failed");
        ASSERT_EQ(failed.size(), failed_before + 1) << c.what;
        EXPECT_EQ(failed.back().payload, *text) << c.what;
        EXPECT_EQ(executable(), "the running program") << c.what;
        EXPECT_FALSE(app_.restarted_with_) << c.what;
        EXPECT_FALSE(installing()) << c.what;
        EXPECT_FALSE(state_->update_applying.load()) << c.what;
        EXPECT_EQ(status()["available"], true) << c.what << ": the update stays found";
    }
    // The newest record is the failure of the last case. The 30 characters compared below are
    // exactly the length of the expected prefix.
    EXPECT_EQ(log_.records().back().level, ERR);
    EXPECT_EQ(log_.records().back().message.substr(0, 30), "could not install the update: ");
}

// Windows asks the user for the right to install; Linux shows no prompt to say yes to, so there the text
// says what stands in the way instead.
const std::string PERMISSION_TEXT =
    platform::update_install_prompts()
        ? "The update needs permission to install. Say yes to the Windows prompt, or download the latest "
          "version from https://orvane.ai."
        : "The update needs permission to install: this account may not replace the program's file. Download "
          "the latest version from https://orvane.ai.";

TEST_F(Updates, AFolderWeMayNotWriteGivesThePermissionText) {
    // The second member marks a refusal for lack of permission. When it is true the permission
    // text replaces the whole message and the cause is not shown.
    update::UpdaterError denied{base::Error("could not write beside /opt/orvane: Permission denied"), true};
    EXPECT_EQ(update::install_error_text(denied), PERMISSION_TEXT);
    // For other errors only the outermost context reaches the user: "disk full" is left out of the
    // text.
    update::UpdaterError other{base::Error("disk full").context("the update package could not be written"),
                               false};
    EXPECT_EQ(update::install_error_text(other),
              "The update could not be installed. the update package could not be written");
}

// A system that refuses the install: the refusal reaches the user as the permission text, the program
// is not restarted and the update stays on offer.
TEST_F(Updates, AnInstallTheSystemRefusesGivesThePermissionText) {
    // Passes staging on to the wrapped installer, so the download runs as usual, and refuses only
    // the last step, with the permission mark set.
    struct Refusing final : platform::UpdateInstaller {
        explicit Refusing(std::shared_ptr<platform::UpdateInstaller> staging) : staging(std::move(staging)) {}
        tl::expected<std::unique_ptr<platform::StagedPackage>, platform::InstallError> stage() override {
            return staging->stage();
        }
        tl::expected<void, platform::InstallError> install(platform::StagedPackage&) override {
            return tl::unexpected(
                platform::InstallError{base::Error("Permission denied (os error 13)"), true});
        }
        std::shared_ptr<platform::UpdateInstaller> staging;
    };
    auto settings = app_.state<update::UpdaterSettings>();
    // The argument is evaluated before the assignment, so Refusing wraps the fixture's own
    // installer and not itself.
    settings.installer = std::make_shared<Refusing>(settings.installer);
    app_.manage(std::make_shared<update::UpdaterSettings>(settings));
    updates_->settings = &app_.state<update::UpdaterSettings>();
    publish("0.1.18");
    ASSERT_EQ(run(update::check(*updates_)), "0.1.18");

    EXPECT_EQ(run(update::install(*updates_)), PERMISSION_TEXT);
    EXPECT_FALSE(app_.restarted_with_);
    EXPECT_FALSE(installing());
    EXPECT_EQ(status()["available"], true);
}

// Begins each test in the middle of a download: 100 of 10,000 bytes arrive, then the host pauses
// for 3 seconds. The constructor returns once progress has been seen, so a test body has to act
// within what is left of that pause to meet the install while it is downloading.
class SlowInstall : public UpdateFixture {
  protected:
    SlowInstall() {
        publish("0.1.18",
                {.bytes = std::string(10'000, 'p'), .pause_after = 100, .pause = std::chrono::seconds(3)});
        // EXPECT and not ASSERT, because the fatal form returns from the function, which cannot be
        // used in a constructor.
        EXPECT_EQ(run(update::check(*updates_)), "0.1.18");
        // Started without waiting for the result; run() would come back only after the whole
        // install.
        first_ = start(update::install(*updates_));
        EXPECT_TRUE(test::eventually([&] { return !progress().empty(); }));
    }

    // The result of the first install: empty on success, else the text for the user. get() waits
    // for the end and may be called once.
    std::future<std::optional<std::string>> first_;
};

TEST_F(SlowInstall, ASecondInstallIsRefusedWhileTheFirstDownloads) {
    // Has to come before first_.get(): once the first install has ended, nothing is downloading
    // any more.
    EXPECT_EQ(run(update::install(*updates_)), "The update is already downloading.");
    EXPECT_EQ(first_.get(), std::nullopt);
    EXPECT_TRUE(app_.restarted_with_);
    EXPECT_TRUE(app_.events_named("update://failed").empty()) << "the refusal does not end the first";
}

TEST_F(SlowInstall, ACheckDuringTheInstallChangesNothing) {
    // A newer release is offered while 0.1.18 downloads. The check must answer with the version
    // being installed, or the status would name a release other than the one arriving.
    publish("0.1.19");
    // The number of labels is compared, not the last text, so setting the same label again would
    // be noticed too.
    const auto labelled = labels().size();
    EXPECT_EQ(run(update::check(*updates_)), "0.1.18");
    EXPECT_EQ(labels().size(), labelled) << "the tray label is left alone";
    EXPECT_EQ(status()["version"], "0.1.18");
    EXPECT_EQ(status()["installing"], true);
    EXPECT_EQ(first_.get(), std::nullopt);
}

TEST_F(SlowInstall, ADictationThatSlipsInDuringTheDownloadPutsTheInstallOff) {
    EXPECT_FALSE(state_->update_applying.load()) << "dictations may start while the package downloads";
    // Raised after the download has begun, when the look at dictations at the start of the install
    // is already past. Only a second look, made before the executable is replaced, can give this
    // refusal.
    state_->starting.store(true);
    EXPECT_EQ(first_.get(), "Finish the dictation you're recording, then update.");
    const auto failed = app_.events_named("update://failed");
    ASSERT_EQ(failed.size(), 1u) << "the view following the download hears it was put off";
    EXPECT_EQ(failed[0].payload, "Finish the dictation you're recording, then update.");
    EXPECT_EQ(executable(), "the running program");
    EXPECT_FALSE(app_.restarted_with_);
    EXPECT_FALSE(installing());
}

// A dictation off the air may still be uploading, pasting or being kept: the restart waits for it, and
// one that outlasts the wait puts the install off, with the program left as it was.
TEST_F(Updates, TheRestartWaitsForTheDictationsStillBeingDelivered) {
    publish("0.1.18");
    ASSERT_EQ(run(update::check(*updates_)), "0.1.18");
    // While this object lives, a dictation counts as still being delivered; destroying it lets the
    // install go on. The install is therefore started in the background, as waiting for it here
    // would hold up the reset below.
    auto delivering = std::make_unique<dictation::FinishingWork>(*state_);
    auto installed = start(update::install(*updates_));
    ASSERT_TRUE(
        test::eventually([&] { return log_.contains(INFO, TARGET, "update downloaded, installing"); }));
    // The log line has shown that the download is over, so no result after 100 ms means the
    // install is waiting for the delivery, not for bytes.
    EXPECT_EQ(installed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(executable(), "the running program");
    // Polled, because the log line seen above does not promise that the mark is already set.
    EXPECT_TRUE(test::eventually([&] { return state_->update_applying.load(); }))
        << "no new dictation starts until the restart";
    delivering.reset();
    EXPECT_EQ(installed.get(), std::nullopt);
    EXPECT_EQ(executable(), "#!/bin/sh\necho 0.1.18\n");
    EXPECT_EQ(app_.restarted_with_, app_.args_);

    base::Durations d;
    // Cuts the wait for deliveries to 200 ms, so the second install gives up soon while the new
    // FinishingWork is still held.
    d.update_finishing = std::chrono::milliseconds(200);
    base::set_durations(d);
    // The restart is only recorded, so the process lives on with the marks of the first install.
    // Clearing them by hand lets the second one start as it would in a new program; left set, the
    // installing mark would have it refused.
    app_.restarted_with_.reset();
    state_->update_installing.store(false);
    state_->update_applying.store(false);
    publish("0.1.19");
    ASSERT_EQ(run(update::check(*updates_)), "0.1.19");
    delivering = std::make_unique<dictation::FinishingWork>(*state_);
    EXPECT_EQ(run(update::install(*updates_)), "Finish the dictation you're recording, then update.");
    EXPECT_TRUE(log_.contains(INFO, TARGET,
                              "update install put off: a dictation is still being delivered after 200ms"));
    // Still the file put in place by the first install, so nothing of 0.1.19 was applied.
    EXPECT_EQ(executable(), "#!/bin/sh\necho 0.1.18\n");
    EXPECT_FALSE(app_.restarted_with_);
    EXPECT_FALSE(installing());
    EXPECT_FALSE(state_->update_applying.load()) << "dictations start again";
    const auto failed = app_.events_named("update://failed");
    // The one event belongs to the second install; the first succeeded and sent none.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload, "Finish the dictation you're recording, then update.");
}

TEST_F(Updates, DismissRemembersTheFoundVersionOnly) {
    update::dismiss_update(*updates_); // nothing found: nothing happens
    EXPECT_EQ(state_->settings.get().dismissed_update, std::nullopt);
    // Without a found version the settings are not even saved, so the file does not come into
    // being.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Orvane Desktop" / "settings.json"));

    publish("0.1.18");
    ASSERT_EQ(run(update::check(*updates_)), "0.1.18");
    EXPECT_FALSE(update::is_dismissed(*updates_, "0.1.18"));
    update::dismiss_update(*updates_);
    EXPECT_EQ(state_->settings.get().dismissed_update, "0.1.18");
    // The file is checked as well as the value in memory, since only the file outlasts a restart.
    EXPECT_NE(update_test::read_file(dir_ / "Orvane Desktop" / "settings.json")
                  .find(R"("dismissed_update": "0.1.18")"),
              std::string::npos);
    EXPECT_TRUE(update::is_dismissed(*updates_, "0.1.18"));
    // The dismissal holds for one version: having put off 0.1.18 does not silence 0.1.19.
    EXPECT_FALSE(update::is_dismissed(*updates_, "0.1.19"));
    // A dismissed version is still reported and offered on the tray.
    EXPECT_EQ(status()["available"], true);
    EXPECT_EQ(labels().back(), "Update to 0.1.18\xE2\x80\xA6");
}

} // namespace
