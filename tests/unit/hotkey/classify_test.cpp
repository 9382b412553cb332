/*
 * Feeds key events, one by one, to the portable part of the keyboard hook and checks the verdict
 * on each. classify_key compares an event with the live shortcut, the list of owed key-ups and a
 * running capture, and changes that global state as it goes, so the order of events matters.
 * dispatch_hook_key builds on it: it turns verdicts into callback reports and log lines, and
 * returns whether the key is kept from applications. Escape has its own path outside a capture.
 */
#include "base/log.hpp"
#include "hotkey/capture.hpp"
#include "hotkey/classify.hpp"
#include "hotkey/hook_procedure.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "unit/hotkey/hotkey_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using hotkey::KeyEvent;
using hotkey::KeyVerdict;

// Windows virtual key codes. The modifier masks in the tables are bit sets: 1 for shift, 2 for
// ctrl, 4 for alt and 8 for a windows key.
constexpr std::uint32_t F9 = 120, LCTRL = 162, RCTRL = 163, LSHIFT = 160, LWIN = 91, ALT = 164, F4 = 115,
                        KEY_A = 65, ESC = 27;

// held is the modifier mask reported with the event, which may include the key itself. own_bit
// supplies that key's own bit so that it can be left out of the comparison.
KeyEvent down(std::uint32_t vk, std::uint8_t held) { return {vk, held, hotkey::own_bit(vk), true}; }
KeyEvent up(std::uint32_t vk, std::uint8_t held) { return {vk, held, hotkey::own_bit(vk), false}; }

struct Step {
    KeyEvent event;
    KeyVerdict verdict;
};

// One shortcut, given as key and wanted mask, with a sequence of events that share the hook state.
struct NormalCase {
    std::string name;
    std::uint32_t vk;
    std::uint32_t mask;
    std::vector<std::uint32_t> swallow; // owed key-ups before the steps
    std::vector<Step> steps;
};

class Classify : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_hook_state(); }
    void TearDown() override { test::reset_hook_state(); }
};

TEST_F(Classify, NormalMode) {
    // Modifiers must match exactly: F9 with mask 3 fails against a wanted 2, and its key-up passes
    // too because no press was reported. The key's own bit does not count: right ctrl repeats with
    // held 2, and 2 without its own bit 2 is the wanted 0. For the same reason a held left ctrl
    // goes unnoticed, while shift, mask 1, does not. An owed key-up is used up by the first match,
    // so a second one passes.
    const std::vector<NormalCase> cases = {
        {"ctrl+F9 pressed and released",
         F9,
         2,
         {},
         {{down(F9, 2), KeyVerdict::Pressed}, {up(F9, 2), KeyVerdict::Released}}},
        {"auto-repeats report every press",
         F9,
         2,
         {},
         {{down(F9, 2), KeyVerdict::Pressed},
          {down(F9, 2), KeyVerdict::Pressed},
          {up(F9, 2), KeyVerdict::Released}}},
        {"released after the modifiers were let go",
         F9,
         2,
         {},
         {{down(F9, 2), KeyVerdict::Pressed}, {up(F9, 0), KeyVerdict::Released}}},
        {"an extra modifier passes through, and so does its key-up",
         F9,
         2,
         {},
         {{down(F9, 3), KeyVerdict::PassThrough}, {up(F9, 3), KeyVerdict::PassThrough}}},
        {"a missing modifier passes through", F9, 2, {}, {{down(F9, 0), KeyVerdict::PassThrough}}},
        {"other keys pass through",
         F9,
         2,
         {},
         {{down(KEY_A, 2), KeyVerdict::PassThrough}, {up(KEY_A, 2), KeyVerdict::PassThrough}}},
        {"right ctrl alone, with its auto-repeats",
         RCTRL,
         0,
         {},
         {{down(RCTRL, 0), KeyVerdict::Pressed},
          {down(RCTRL, 2), KeyVerdict::Pressed},
          {up(RCTRL, 2), KeyVerdict::Released}}},
        {"right ctrl while left ctrl is held still matches",
         RCTRL,
         0,
         {},
         {{down(RCTRL, 2), KeyVerdict::Pressed}, {up(RCTRL, 2), KeyVerdict::Released}}},
        {"right ctrl while shift is held passes through",
         RCTRL,
         0,
         {},
         {{down(RCTRL, 1), KeyVerdict::PassThrough}, {up(RCTRL, 1), KeyVerdict::PassThrough}}},
        {"left ctrl never reports",
         RCTRL,
         0,
         {},
         {{down(LCTRL, 0), KeyVerdict::PassThrough}, {up(LCTRL, 2), KeyVerdict::PassThrough}}},
        {"an owed key-up is swallowed once",
         RCTRL,
         0,
         {KEY_A},
         {{up(KEY_A, 0), KeyVerdict::Swallow}, {up(KEY_A, 0), KeyVerdict::PassThrough}}},
        {"an owed key-up of the shortcut with no press reported is swallowed",
         F9,
         2,
         {LCTRL, F9},
         {{up(F9, 2), KeyVerdict::Swallow},
          {up(LCTRL, 0), KeyVerdict::Swallow},
          {up(F9, 0), KeyVerdict::PassThrough}}},
        // The chord still held after its capture auto-repeats into a press: its release must be reported
        // even though the key-up itself is owed to the capture, or the dictation never ends.
        {"a press after a capture gets its release on the owed key-up",
         F9,
         2,
         {LCTRL, F9},
         {{down(F9, 2), KeyVerdict::Pressed},
          {up(F9, 2), KeyVerdict::SwallowReleased},
          {up(LCTRL, 0), KeyVerdict::Swallow}}},
    };
    for (const NormalCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::reset_hook_state(c.vk, c.mask);
        // Must follow the reset, which empties this list.
        hotkey::SWALLOW_ON_RELEASE.set(c.swallow);
        // The steps are not independent: a press sets HOTKEY_DOWN for the later release, and a
        // swallowed key-up leaves the owed list.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(hotkey::classify_key(c.steps[i].event, ESC), c.steps[i].verdict);
        }
        // A press still marked as down here would mean that its release was missed, and a
        // dictation would go on without end.
        EXPECT_FALSE(hotkey::HOTKEY_DOWN.load());
    }
}

TEST_F(Classify, ModifiersAreComparedOnTheKeyDownOnly) {
    test::reset_hook_state(F9, 2);
    EXPECT_EQ(hotkey::classify_key(down(F9, 2), ESC), KeyVerdict::Pressed);
    EXPECT_TRUE(hotkey::HOTKEY_DOWN.load());
    // 7 adds shift and alt to the wanted ctrl. The release still counts, because a user may press
    // or let go of modifiers in any order and the reported press must be closed.
    EXPECT_EQ(hotkey::classify_key(up(F9, 7), ESC), KeyVerdict::Released);
    EXPECT_FALSE(hotkey::HOTKEY_DOWN.load());
}

TEST_F(Classify, RearmingTheSameShortcutKeepsItsPressOwed) {
    test::reset_hook_state(F9, 2);
    // Names the same chord that the reset armed by number, F9 with mask 2, so arming it again is
    // no change of shortcut.
    dictation::Hotkey f9;
    f9.id = "F9";
    f9.modifiers = {"ctrl"};
    ASSERT_EQ(hotkey::classify_key(down(F9, 2), ESC), KeyVerdict::Pressed);
    // The account refresh re-arms while the key is held: the release must still be reported.
    hotkey::arm_shortcut(f9);
    EXPECT_EQ(hotkey::classify_key(up(F9, 2), ESC), KeyVerdict::Released);

    ASSERT_EQ(hotkey::classify_key(down(F9, 2), ESC), KeyVerdict::Pressed);
    dictation::Hotkey other;
    other.id = "F10";
    other.modifiers = {"ctrl"};
    // After going to F10 and back, the key and mask are the same as at the press. The key-up can
    // pass through only because the change of shortcut forgot the press.
    hotkey::arm_shortcut(other);
    hotkey::arm_shortcut(f9);
    // A press under another shortcut is not owed a release.
    EXPECT_EQ(hotkey::classify_key(up(F9, 2), ESC), KeyVerdict::PassThrough);
}

// Comparable, so an optional Chord can be checked in one step, with an empty one meaning that the
// callback did not run.
struct Chord {
    std::uint32_t vk;
    std::uint8_t mask;
    bool operator==(const Chord&) const = default;
};

struct CaptureCase {
    std::string name;
    std::vector<Step> steps;
    std::optional<Chord> chord;
    std::vector<std::uint32_t> owed; // SWALLOW_ON_RELEASE after the steps
};

TEST_F(Classify, CaptureMode) {
    // A plain key ends the capture at its key-down, with the held mask as its modifiers. A
    // modifier key might still be the start of a longer chord, so it ends the capture only at its
    // key-up, without its own bit: left ctrl released with held 3 gives 3 minus 2, a chord with
    // mask 1. That released key owes nothing more, while the others still held do. A key-up whose
    // key-down came before the capture passes, since the applications have already seen the key go
    // down.
    const std::vector<CaptureCase> cases = {
        {"ctrl held, then F9",
         {{down(LCTRL, 0), KeyVerdict::Swallow}, {down(F9, 2), KeyVerdict::Swallow}},
         Chord{F9, 2},
         {LCTRL, F9}},
        {"right ctrl alone ends at its key-up",
         {{down(RCTRL, 0), KeyVerdict::Swallow},
          {down(RCTRL, 2), KeyVerdict::Swallow},
          {up(RCTRL, 2), KeyVerdict::Swallow}},
         Chord{RCTRL, 0},
         {}},
        {"left shift held, left ctrl pressed and released",
         {{down(LSHIFT, 0), KeyVerdict::Swallow},
          {down(LCTRL, 1), KeyVerdict::Swallow},
          {up(LCTRL, 3), KeyVerdict::Swallow}},
         Chord{LCTRL, 1},
         {LSHIFT}},
        {"ctrl and shift held, then A",
         {{down(LCTRL, 0), KeyVerdict::Swallow},
          {down(LSHIFT, 2), KeyVerdict::Swallow},
          {down(KEY_A, 3), KeyVerdict::Swallow}},
         Chord{KEY_A, 3},
         {LCTRL, LSHIFT, KEY_A}},
        {"a windows key alone",
         {{down(LWIN, 0), KeyVerdict::Swallow}, {up(LWIN, 8), KeyVerdict::Swallow}},
         Chord{LWIN, 0},
         {}},
        {"alt held, then F4",
         {{down(ALT, 0), KeyVerdict::Swallow}, {down(F4, 4), KeyVerdict::Swallow}},
         Chord{F4, 4},
         {ALT, F4}},
        {"a key that was down before the capture passes its key-up",
         {{up(KEY_A, 0), KeyVerdict::PassThrough}, {down(F9, 0), KeyVerdict::Swallow}},
         Chord{F9, 0},
         {F9}},
        {"escape cancels",
         {{down(LCTRL, 0), KeyVerdict::Swallow}, {down(ESC, 2), KeyVerdict::Swallow}},
         std::nullopt,
         {}},
    };
    for (const CaptureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cancel case relies on this: cancelling leaves the owed keys alone, so the previous
        // row's list would otherwise still be there.
        test::reset_hook_state();
        std::optional<Chord> got;
        hotkey::begin_capture([&](std::uint32_t vk, std::uint8_t mask) { got = Chord{vk, mask}; });
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(hotkey::classify_key(c.steps[i].event, ESC), c.steps[i].verdict);
        }
        EXPECT_EQ(got, c.chord);
        EXPECT_FALSE(hotkey::CAPTURING.load());
        EXPECT_EQ(hotkey::SWALLOW_ON_RELEASE.get(), c.owed);
        // Holds after a finish and after a cancel alike, so the next capture starts with no keys
        // left over.
        EXPECT_TRUE(hotkey::CAPTURED_KEYS.get().empty());
        if (c.chord) {
            EXPECT_EQ(hotkey::HOTKEY_VK.load(), c.chord->vk);
            EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), c.chord->mask);
        } else {
            // A cancelled capture leaves the default shortcut from the reset in place.
            EXPECT_EQ(hotkey::HOTKEY_VK.load(), RCTRL);
        }
    }
}

TEST_F(Classify, KeysOfAFinishedCaptureAreSwallowedOnceThenTheChordIsLive) {
    test::reset_hook_state();
    hotkey::begin_capture([](std::uint32_t, std::uint8_t) {});
    hotkey::classify_key(down(LCTRL, 0), ESC);
    // F9 is no modifier, so this key-down ends the capture and leaves both keys owing a key-up.
    hotkey::classify_key(down(F9, 2), ESC);
    EXPECT_EQ(hotkey::classify_key(up(F9, 2), ESC), KeyVerdict::Swallow);
    EXPECT_EQ(hotkey::classify_key(up(LCTRL, 0), ESC), KeyVerdict::Swallow);
    EXPECT_EQ(hotkey::classify_key(down(F9, 2), ESC), KeyVerdict::Pressed);
    EXPECT_EQ(hotkey::classify_key(up(F9, 2), ESC), KeyVerdict::Released);
    // The same key-up was swallowed above. Its entry is used up by then, so the applications get
    // this one.
    EXPECT_EQ(hotkey::classify_key(up(LCTRL, 0), ESC), KeyVerdict::PassThrough);
}

TEST_F(Classify, KeysOfACancelledCaptureReachTheApplications) {
    test::reset_hook_state();
    hotkey::begin_capture([](std::uint32_t, std::uint8_t) {});
    EXPECT_EQ(hotkey::classify_key(down(LCTRL, 0), ESC), KeyVerdict::Swallow);
    EXPECT_TRUE(hotkey::cancel_capture());
    EXPECT_FALSE(hotkey::cancel_capture());
    // The key-down was swallowed but the key-up is not: cancelling turns no captured key into an
    // owed one.
    EXPECT_EQ(hotkey::classify_key(up(LCTRL, 0), ESC), KeyVerdict::PassThrough);
}

// The portable half of the hook procedure: what reaches the callbacks, what is logged.
TEST_F(Classify, HookProcedureReportsAndLogs) {
    test::reset_hook_state(F9, 2);
    base::log::Capture logs;
    using Report = std::pair<bool, std::optional<std::uint32_t>>; // pressed, the event's time
    // Kept in order, so a missing, doubled or swapped report fails the comparison.
    std::vector<Report> reports;
    const hotkey::KeyCallback on_key = [&](bool pressed, std::optional<std::uint32_t> time) {
        reports.emplace_back(pressed, time);
    };
    const auto log = base::log::logger("orvane_desktop_lib::platform::windows");

    // The fields are key, down, held mask, injected and time. The time is above the largest signed
    // 32-bit value, 2,147,483,647, so it shows that the number is passed on unsigned. The result
    // is false although the press is reported: a matched press still goes on to the applications.
    EXPECT_FALSE(hotkey::dispatch_hook_key({F9, true, 2, true, 4'000'000'000u}, &on_key, *log));
    EXPECT_FALSE(hotkey::dispatch_hook_key({F9, false, 2, false, 7}, &on_key, *log));
    // The right key with the wrong modifiers is logged twice, as a key-down and as passed through,
    // but not reported. The A below leaves no line at all.
    EXPECT_FALSE(hotkey::dispatch_hook_key({F9, true, 3, false, 8}, &on_key, *log));
    EXPECT_FALSE(hotkey::dispatch_hook_key({KEY_A, true, 2, false, 9}, &on_key, *log));
    EXPECT_EQ(reports, (std::vector<Report>{{true, 4'000'000'000u}, {false, 7}}));
    EXPECT_EQ(logs.messages("orvane_desktop_lib::platform::windows"),
              (std::vector<std::string>{
                  "hotkey key down: held 0b0010, wants 0b0010, injected true",
                  "hotkey key up: held 0b0010, wants 0b0010, injected false",
                  "hotkey key down: held 0b0011, wants 0b0010, injected false",
                  "hotkey key passed through: modifiers did not match",
              }));

    // An owed key-up of a reported press: reported, and kept from the applications.
    hotkey::SWALLOW_ON_RELEASE.set({F9});
    EXPECT_FALSE(hotkey::dispatch_hook_key({F9, true, 2, false, std::nullopt}, &on_key, *log));
    // True here means kept from the applications. The release is reported as well, since the press
    // before it was.
    EXPECT_TRUE(hotkey::dispatch_hook_key({F9, false, 2, false, std::nullopt}, &on_key, *log));
    EXPECT_EQ(reports, (std::vector<Report>{
                           {true, 4'000'000'000u}, {false, 7}, {true, std::nullopt}, {false, std::nullopt}}));
    // No callback yet: nothing is reported, and nothing breaks.
    EXPECT_FALSE(hotkey::dispatch_hook_key({F9, true, 2, false, std::nullopt}, nullptr, *log));
}

// The hook thread does no file work: its lines are written by the log's own thread, in their order.
TEST_F(Classify, TheHooksLinesAreWrittenOffTheHookThread) {
    test::reset_hook_state(F9, 2);
    base::log::Capture logs;
    // These are the callbacks the hook itself would call, with their own logger, so the test looks
    // for their lines by log target.
    auto callbacks = hotkey::hook_callbacks([](bool, std::optional<std::uint32_t>) {}, [] { return false; });
    EXPECT_FALSE(callbacks.on_key({F9, true, 3, false, std::nullopt}));
    EXPECT_FALSE(callbacks.on_key({F9, false, 3, false, std::nullopt}));
    // The lines are written on another thread; without the flush the records could be read before
    // they arrive.
    base::log::flush();
    std::vector<std::string> lines;
    for (const auto& record : logs.records()) {
        // The target ends in the name of the platform the test is built for, so the filter fits
        // each build.
        if (record.target == std::string("orvane_desktop_lib::platform::") + ORVANE_OS_FAMILY) {
            lines.push_back(record.message);
            // This thread plays the hook thread, so a record made on it would mean the hook did
            // the logging itself.
            EXPECT_NE(record.thread, std::this_thread::get_id()) << record.message;
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "hotkey key down: held 0b0011, wants 0b0010, injected false",
                         "hotkey key passed through: modifiers did not match",
                         "hotkey key up: held 0b0011, wants 0b0010, injected false",
                         "hotkey key passed through: modifiers did not match",
                     }));
}

TEST_F(Classify, EscapeGoesToItsCallbackOutsideACapture) {
    int asked = 0;
    bool answer = true;
    const hotkey::EscapeCallback on_escape = [&] {
        ++asked;
        return answer;
    };
    EXPECT_TRUE(hotkey::escape_consumed({ESC, true, 0, false, std::nullopt}, &on_escape));
    answer = false;
    EXPECT_FALSE(hotkey::escape_consumed({ESC, true, 0, false, std::nullopt}, &on_escape));
    // A key-up, another key and a missing callback give false without asking, which is why the
    // count stays at 2.
    EXPECT_FALSE(hotkey::escape_consumed({ESC, false, 0, false, std::nullopt}, &on_escape));
    EXPECT_FALSE(hotkey::escape_consumed({KEY_A, true, 0, false, std::nullopt}, &on_escape));
    EXPECT_FALSE(hotkey::escape_consumed({ESC, true, 0, false, std::nullopt}, nullptr));
    EXPECT_EQ(asked, 2);

    // With a capture running, the callback is not asked even though it would now say yes;
    // otherwise one Escape could act twice.
    hotkey::begin_capture([](std::uint32_t, std::uint8_t) {});
    answer = true;
    EXPECT_FALSE(hotkey::escape_consumed({ESC, true, 0, false, std::nullopt}, &on_escape));
    EXPECT_EQ(asked, 2);
    // During a capture Escape cancels it instead, and is swallowed.
    const auto log = base::log::logger("orvane_desktop_lib::platform::windows");
    EXPECT_TRUE(hotkey::dispatch_hook_key({ESC, true, 0, false, std::nullopt}, nullptr, *log));
    EXPECT_FALSE(hotkey::CAPTURING.load());
}

} // namespace
