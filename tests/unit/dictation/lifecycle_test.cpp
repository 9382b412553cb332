/*
 * Drives the dictation lifecycle through its entry points (gestures, start, finish, Escape, pause,
 * abort) and checks what each leaves in the shared state, the status events, the log and the bar
 * window's calls. Most tests set the state by hand, so that no real recording has to run first.
 * The generation number ties the steps together: a start or finish raises it, and work belonging
 * to an older number must leave the bar alone. Some effects are posted to the app and appear after
 * pump(), and a start goes on in the background, so several checks look at just the first events.
 */
#include "dictation/lifecycle.hpp"
#include "dictation/paste_turn.hpp"
#include "engine_fixture.hpp"
#include "overlay/bar_window.hpp"
#include "platform/keyboard_hook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Records what the dictation asks of the keyboard hook's Escape.
class EscapeWishes final : public platform::KeyboardHook {
  public:
    // The arguments in call order, so a test can tell a wish that was never made from one that was
    // later withdrawn.
    std::vector<bool> wishes;
    void set_escape_wanted(bool wanted) override { wishes.push_back(wanted); }
    void capture_changed() override {}
};

using hotkey::Gesture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// What is going on when the gesture arrives. Held and latched differ in the dictation's latched
// flag, which decides whether letting go of the key ends it.
enum class Before { Nothing, Starting, OnAirHeld, OnAirLatched };
// FinishOnAir takes a running dictation to "processing", while FinishNothingOnAir just returns the
// bar to "idle". ReleasedEarly sends no event and leaves a mark in the state.
enum class Outcome { Nothing, StartHeld, StartLatched, FinishOnAir, FinishNothingOnAir, ReleasedEarly };

// Builds the least that passes for a running dictation: an empty recording, a pause flag and the
// latched choice, with no microphone behind it. It is on the air once the caller puts it in
// state->active.
std::shared_ptr<dictation::ActiveDictation> dictation_on_air(bool latched) {
    auto active = std::make_shared<dictation::ActiveDictation>();
    active->recording = std::make_shared<base::Guarded<dictation::Samples>>();
    active->paused = std::make_shared<std::atomic<bool>>(false);
    active->dictation.latched = latched;
    return active;
}

// One line of the table: four gestures against four states make 16 rows. HoldEnd shows why the
// state matters: it finishes a held dictation, leaves a latched one running, marks a starting one
// as released early and does nothing when idle.
struct Row {
    Gesture gesture;
    Before before;
    Outcome outcome;
};

// Every gesture against every state of the lifecycle.
const Row TABLE[] = {
    {Gesture::HoldStart, Before::OnAirHeld, Outcome::Nothing},
    {Gesture::HoldStart, Before::OnAirLatched, Outcome::Nothing},
    {Gesture::HoldStart, Before::Starting, Outcome::Nothing},
    {Gesture::HoldStart, Before::Nothing, Outcome::StartHeld},
    {Gesture::HoldEnd, Before::OnAirHeld, Outcome::FinishOnAir},
    {Gesture::HoldEnd, Before::OnAirLatched, Outcome::Nothing},
    {Gesture::HoldEnd, Before::Starting, Outcome::ReleasedEarly},
    {Gesture::HoldEnd, Before::Nothing, Outcome::Nothing},
    {Gesture::DoubleTap, Before::OnAirHeld, Outcome::FinishOnAir},
    {Gesture::DoubleTap, Before::OnAirLatched, Outcome::FinishOnAir},
    {Gesture::DoubleTap, Before::Starting, Outcome::FinishNothingOnAir},
    {Gesture::DoubleTap, Before::Nothing, Outcome::StartLatched},
    {Gesture::Tap, Before::OnAirHeld, Outcome::FinishOnAir},
    {Gesture::Tap, Before::OnAirLatched, Outcome::FinishOnAir},
    {Gesture::Tap, Before::Starting, Outcome::FinishNothingOnAir},
    {Gesture::Tap, Before::Nothing, Outcome::Nothing},
};

TEST(Lifecycle, GestureTable) {
    for (const Row& row : TABLE) {
        SCOPED_TRACE(::testing::Message()
                     << hotkey::gesture_name(row.gesture) << " with state " << static_cast<int>(row.before));
        // A new engine for each row, so that no event, flag or generation carries over from the
        // row before.
        test::EngineFixture f;
        if (row.before == Before::Starting) {
            // Set directly, so the state says "starting" with no start task running that could
            // change it during the check.
            f.state->starting = true;
        } else if (row.before != Before::Nothing) {
            f.state->active.set(dictation_on_air(row.before == Before::OnAirLatched));
        }
        // Taken before the gesture, since the outcomes are judged by how far the number moves: by
        // 1 for a start or a finish, by 0 for a gesture that is ignored.
        const auto generation = f.state->generation.load();

        dictation::on_gesture(f.engine(), row.gesture);

        const auto statuses = f.statuses();
        switch (row.outcome) {
        case Outcome::Nothing:
            EXPECT_TRUE(statuses.empty());
            EXPECT_EQ(f.state->generation.load(), generation);
            EXPECT_FALSE(f.state->released_early.load());
            break;
        case Outcome::StartHeld:
        case Outcome::StartLatched:
            // The first event is the one checked because the start goes on in the background and
            // may add others.
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses[0], "preparing");
            EXPECT_EQ(f.state->pending_latched.get(), row.outcome == Outcome::StartLatched);
            EXPECT_EQ(f.state->generation.load(), generation + 1);
            // The new dictation takes the raised generation as its own number: from 0, both become
            // 1.
            EXPECT_EQ(f.state->current_dictation.load(), generation + 1);
            break;
        case Outcome::FinishOnAir:
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses[0], "processing");
            // The dictation leaves the air at once, and current_dictation falls back to 0, while
            // its delivery may still be under way.
            EXPECT_FALSE(f.on_air());
            EXPECT_EQ(f.state->generation.load(), generation + 1);
            EXPECT_EQ(f.state->current_dictation.load(), 0u);
            break;
        case Outcome::FinishNothingOnAir:
            EXPECT_THAT(statuses, ElementsAre("idle"));
            EXPECT_TRUE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET,
                                        "finish (deliver true): nothing on the air"));
            // The number rises even though nothing was recording, so that work of an older
            // dictation can no longer claim the bar.
            EXPECT_EQ(f.state->generation.load(), generation + 1);
            break;
        case Outcome::ReleasedEarly:
            EXPECT_TRUE(statuses.empty());
            EXPECT_TRUE(f.state->released_early.load());
            break;
        }
    }
}

TEST(Lifecycle, GestureIsLoggedWithWhatIsRunning) {
    test::EngineFixture f;
    f.state->starting = true;
    dictation::on_gesture(f.engine(), Gesture::HoldStart);
    EXPECT_TRUE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET,
                                "gesture HoldStart: active false, starting true"));
}

// Monitors and cursor are in physical pixels, the expected position in logical ones. primary is an
// index into monitors, and is empty when there are none.
struct PlacementCase {
    const char* name;
    std::vector<shell::Monitor> monitors;
    std::optional<std::size_t> primary;
    std::optional<shell::PhysicalPosition> cursor;
    std::optional<shell::LogicalPosition> expected; // none: the bar is not moved
};

TEST(Lifecycle, BarPlacement) {
    // The bar is 830 by 132 logical pixels, centred across the monitor with 96 left below it. On
    // the left monitor that gives x = (1920 - 830) / 2 = 545 and y = 1080 - 132 - 96 = 852. On the
    // right one the origin and size are first divided by 1.5, so y = 960 - 132 - 96 = 732. A
    // monitor's right edge is not part of it: x = 1919 is on the left one, 1920 on the right one.
    const shell::Monitor left{"left", {0, 0}, {1920, 1080}, 1.0};
    const shell::Monitor right{"right", {1920, 0}, {2560, 1440}, 1.5};
    const PlacementCase cases[] = {
        {"cursor on the primary",
         {left, right},
         0,
         shell::PhysicalPosition{100, 100},
         shell::LogicalPosition{545, 852}},
        {"cursor on the scaled monitor",
         {left, right},
         0,
         shell::PhysicalPosition{3000, 700},
         shell::LogicalPosition{1920 / 1.5 + (2560 / 1.5 - 830) * 0.5, 1440 / 1.5 - 132 - 96}},
        {"cursor on the boundary belongs to the right one",
         {left, right},
         0,
         shell::PhysicalPosition{1920, 0},
         shell::LogicalPosition{1920 / 1.5 + (2560 / 1.5 - 830) * 0.5, 732}},
        {"cursor just left of the boundary",
         {left, right},
         0,
         shell::PhysicalPosition{1919, 1079},
         shell::LogicalPosition{545, 852}},
        {"cursor unknown: the primary",
         {left, right},
         1,
         std::nullopt,
         shell::LogicalPosition{1920 / 1.5 + (2560 / 1.5 - 830) * 0.5, 732}},
        {"cursor off every monitor: the primary",
         {left, right},
         0,
         shell::PhysicalPosition{-5, 2000},
         shell::LogicalPosition{545, 852}},
        {"no monitor at all", {}, std::nullopt, shell::PhysicalPosition{100, 100}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::EngineFixture f;
        f.app->monitors_ = c.monitors;
        f.app->primary_index_ = c.primary;
        f.app->cursor_ = c.cursor;
        // Set as if the picker had been open at an earlier showing. The flag is global, and the
        // start has to clear it.
        overlay::PICKER_OPEN = true;
        auto hook = std::make_shared<EscapeWishes>();
        // Installed before the start, or the wish made while the bar comes up would be missed.
        f.app->services().keyboard_hook.install(hook);

        dictation::start(f.engine(), false);

        EXPECT_FALSE(overlay::PICKER_OPEN);
        // The bar is up: Escape can discard (the start task may already have asked again).
        EXPECT_THAT(hook->wishes, AllOf(Not(IsEmpty()), Each(true)));
        auto record = f.app->window_record("overlay");
        ASSERT_TRUE(record);
        // The order counts: size and position are set before the window is shown, so it does not
        // appear in its old place first. Without a monitor the position step is left out and the
        // bar is still shown.
        std::vector<std::string> expected{"set_size 830x132"};
        if (c.expected) {
            expected.push_back(fmt::format("set_position {},{}", c.expected->x, c.expected->y));
        }
        expected.push_back("show");
        expected.push_back("set_always_on_top true");
        auto calls = record->calls;
        // The start task may already have made further calls, so the record is cut to the expected
        // length. The min keeps resize from padding a record that is too short with empty strings.
        calls.resize(std::min(calls.size(), expected.size()));
        EXPECT_EQ(calls, expected);
    }
    // Ties the expression used in the table to a plain number: 1280 + (1706.67 - 830) / 2 =
    // 1718.33.
    EXPECT_NEAR(1920 / 1.5 + (2560 / 1.5 - 830) * 0.5, 1718.33, 0.01);
}

// A start can be turned away in two ways: by sending the user to a page that must be completed
// first, or by ignoring it because a dictation already exists. Neither may emit a status.
TEST(Lifecycle, StartRoutesASignedOutUserAndIgnoresASecondStart) {
    {
        test::EngineFixture f;
        // The routes the main page hears, listening from the window's first showing on.
        auto routes = [&] {
            f.app->pump();
            f.app->listen("main", "app://navigate");
            std::vector<std::string> out;
            for (const auto& event : f.app->events_named("app://navigate")) {
                out.push_back(event.payload.get<std::string>());
            }
            return out;
        };
        f.state->settings.with([](dictation::Settings& s) { s.account_email.reset(); });
        dictation::start(f.engine(), true);
        // The recorded events are not cleared between calls, so the second check below lists both
        // routes.
        EXPECT_THAT(routes(), ElementsAre("sign-in"));
        f.state->settings.with([](dictation::Settings& s) {
            s.account_email = "ann@example.com";
            s.onboarding_complete = false;
        });
        dictation::start(f.engine(), true);
        EXPECT_THAT(routes(), ElementsAre("sign-in", "onboarding"));
        // The start was turned away before it took a generation or set the starting flag, so there
        // is nothing to undo.
        EXPECT_TRUE(f.statuses().empty());
        EXPECT_EQ(f.state->generation.load(), 0u);
        EXPECT_FALSE(f.state->starting.load());
    }
    {
        test::EngineFixture f;
        f.state->active.set(dictation_on_air(false));
        dictation::start(f.engine(), true);
        EXPECT_FALSE(f.state->starting.load());
        EXPECT_TRUE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET,
                                    "start ignored: one is already running"));
        // The active dictation is removed first, because otherwise the log would give that as the
        // reason again and the starting flag would not be tested.
        f.state->active.set(nullptr);
        f.state->starting = true;
        dictation::start(f.engine(), true);
        EXPECT_TRUE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET,
                                    "start ignored: one is already on its way"));
        EXPECT_TRUE(f.statuses().empty());
    }
}

// The install restarts the program, which would cut a recording off: the bar says why nothing starts.
TEST(Lifecycle, NoDictationStartsWhileAnUpdateInstalls) {
    test::EngineFixture f;
    f.state->update_installing = true;
    // This is the flag that refuses the start. With update_installing alone, as in the next test,
    // dictation goes on.
    f.state->update_applying = true;
    dictation::start(f.engine(), true);
    EXPECT_FALSE(f.state->starting.load());
    EXPECT_FALSE(f.on_air());
    EXPECT_TRUE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET,
                                "start refused: an update is installing"));
    // The second event comes when the failure's display time, 1500 ms in the fixture, has run out,
    // hence the wait for two.
    ASSERT_TRUE(f.app->pump_until([&] { return f.statuses().size() == 2; }));
    EXPECT_THAT(f.statuses(), ElementsAre(std::string("error: ") + dictation::UPDATE_INSTALLING, "idle"));
    EXPECT_EQ(f.audio->counts().inputs_built, 0) << "no microphone was opened";
}

// However long the release host takes, its package's download refuses no dictation.
TEST(Lifecycle, DictationsGoOnWhileAnUpdateDownloads) {
    test::EngineFixture f;
    f.state->update_installing = true;
    dictation::start(f.engine(), true);
    // The start task runs in the background and may already have put the dictation on the air, so
    // either state shows that it was let through.
    EXPECT_TRUE(f.state->starting.load() || f.on_air());
    EXPECT_FALSE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET,
                                 "start refused: an update is installing"));
    EXPECT_THAT(f.statuses(), ElementsAre("preparing"));
}

// Both values are leftovers of an earlier dictation. The old text must stop being offered, and an
// old early release must not count against the new start. The window in the log line is the one
// the fixture puts in front.
TEST(Lifecycle, StartWithdrawsTheCopyOfferAndNamesTheFrontWindow) {
    test::EngineFixture f;
    f.state->last_text.set("older");
    f.state->released_early = true;
    dictation::start(f.engine(), false);
    EXPECT_EQ(f.state->last_text.get(), std::nullopt);
    EXPECT_FALSE(f.state->released_early.load());
    EXPECT_TRUE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET,
                                "start: the front window is \"Notes\" (hwnd 0x51, pid 42)"));
}

// on_escape answers whether there is something to discard. With nothing running it is false and
// posts no work, which the pump count of 0 shows.
TEST(Lifecycle, EscapeDiscardsOnlyWhatIsRunning) {
    test::EngineFixture f;
    EXPECT_FALSE(dictation::on_escape(f.engine()));
    EXPECT_EQ(f.app->pump(), 0u);

    f.state->active.set(dictation_on_air(true));
    EXPECT_TRUE(dictation::on_escape(f.engine()));
    EXPECT_TRUE(f.on_air()); // only posted
    f.app->pump();
    EXPECT_FALSE(f.on_air());
    EXPECT_THAT(f.statuses(), ElementsAre("idle"));
    EXPECT_TRUE(f.logs.contains(spdlog::level::info, dictation::LOG_TARGET, "finish: discarding"));
    EXPECT_EQ(f.state->paste_turn.get(), nullptr); // nothing to deliver, no turn

    // The active dictation is gone by now, so this shows that a start on its way is enough for
    // Escape to be taken.
    f.state->starting = true;
    EXPECT_TRUE(dictation::on_escape(f.engine()));
}

// The first call has no dictation to act on and still emits "paused". With one on the air, the
// call also sets the flag that the active dictation holds, and resuming emits "listening".
TEST(Lifecycle, PauseEmitsEvenWithNothingOnTheAir) {
    test::EngineFixture f;
    dictation::set_paused(f.engine(), true);
    auto active = dictation_on_air(false);
    f.state->active.set(active);
    dictation::set_paused(f.engine(), true);
    EXPECT_TRUE(active->paused->load());
    dictation::set_paused(f.engine(), false);
    EXPECT_FALSE(active->paused->load());
    EXPECT_THAT(f.statuses(), ElementsAre("paused", "paused", "listening"));
}

// Unlike a finish, an abort raises no generation, emits no status and leaves nothing posted. The
// recording is simply dropped.
TEST(Lifecycle, AbortDropsTheDictationSilently) {
    test::EngineFixture f;
    f.state->active.set(dictation_on_air(false));
    const auto generation = f.state->generation.load();
    dictation::abort(f.engine());
    EXPECT_FALSE(f.on_air());
    EXPECT_TRUE(f.statuses().empty());
    EXPECT_EQ(f.state->generation.load(), generation);
    EXPECT_EQ(f.app->pump(), 0u);
}

TEST(Lifecycle, AFailureOfAnOlderDictationNeitherShowsNorHides) {
    test::EngineFixture f;
    // Creates the bar window up front, so that its record exists for the check of its calls at the
    // end.
    ASSERT_TRUE(overlay::bar_window(*f.app));
    // With 7 as the current number, a failure of dictation 6 is out of date: it is logged, and the
    // bar stays as it is.
    f.state->generation = 7;
    test::run_to_end(*f.app, dictation::show_failure(f.engine(), "it broke", 6));
    EXPECT_TRUE(f.statuses().empty());
    EXPECT_TRUE(f.logs.contains(spdlog::level::warn, dictation::LOG_TARGET,
                                "a newer dictation has the bar; this failure is not shown on it"));

    // Current: shown, then hidden after the limit unless a finish came in between.
    test::run_to_end(*f.app, dictation::show_failure(f.engine(), "it broke", 7));
    EXPECT_THAT(f.statuses(), ElementsAre("error: it broke"));
    // Comes before the pump, so anything the failure still has posted finds a newer generation.
    // The result is one "idle" and one "hide", not two of each.
    dictation::finish(f.engine(), true); // nothing on the air: generation 8
    f.app->pump();
    EXPECT_THAT(f.statuses(), ElementsAre("error: it broke", "idle"));
    EXPECT_EQ(f.app->window_record("overlay")->calls, std::vector<std::string>{"hide"});
}

// A turn lets one paste wait for the one before it. It must complete whether the sender releases
// it or just goes away, or the next paste would wait out its whole limit.
TEST(Lifecycle, PasteTurnsCompleteWhenTheSenderGoes) {
    test::EngineFixture f;
    auto [sender, receiver] = dictation::make_paste_turn(f.app->runtime().executor());
    // Nothing has been released yet, so the wait runs out and answers false.
    EXPECT_FALSE(base::block_on(f.app->runtime(), receiver->wait(std::chrono::milliseconds(20))));
    sender.release();
    // A second release changes nothing: the count stays 1, and a wait begun after the release
    // still succeeds.
    sender.release();
    EXPECT_EQ(receiver->releases(), 1);
    EXPECT_TRUE(base::block_on(f.app->runtime(), receiver->wait(std::chrono::seconds(5))));
    {
        auto [dropped, waiting] = dictation::make_paste_turn(f.app->runtime().executor());
        // Keeps the receiving side alive past the block, while the sender is destroyed at its end
        // without an explicit release.
        receiver = waiting;
    }
    EXPECT_EQ(receiver->releases(), 1);
    EXPECT_TRUE(base::block_on(f.app->runtime(), receiver->wait(std::chrono::seconds(5))));
}

// The key has to be absent, not null: the fixture's statuses() reads the message as a string
// whenever the key is there. The comparison is on the exact text, in which "message" comes before
// "status" and the ellipsis stays as UTF-8 bytes.
TEST(Lifecycle, StateEventLeavesOutAnAbsentMessage) {
    const dictation::StateEvent pasted{dictation::DictationStatus::Pasted, std::nullopt};
    EXPECT_EQ(pasted.to_json().dump(), R"({"status":"pasted"})");
    const dictation::StateEvent processing{dictation::DictationStatus::Processing, "Finishing\xE2\x80\xA6"};
    EXPECT_EQ(processing.to_json().dump(),
              "{\"message\":\"Finishing\xE2\x80\xA6\",\"status\":\"processing\"}");
}

} // namespace
