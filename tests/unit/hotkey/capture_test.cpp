/*
 * Checks how a shortcut capture begins, ends and is cancelled, working directly on the
 * process-wide hook state. begin_capture stores a callback and returns an id; finish_capture makes
 * the chord live, records which held keys still owe a key-up and then calls back; cancel_capture
 * drops the callback and leaves the live shortcut as it was.
 */
#include "hotkey/capture.hpp"
#include "unit/hotkey/hotkey_state.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using hotkey::CapturedKey;

class Capture : public ::testing::Test {
  protected:
    // The hook state is global, so it is reset on both sides of a test to keep one test's shortcut
    // or owed keys out of the next.
    void SetUp() override { test::reset_hook_state(); }
    void TearDown() override { test::reset_hook_state(); }
};

TEST_F(Capture, SwallowList) {
    struct Case {
        std::vector<CapturedKey> keys;
        std::optional<std::uint32_t> released;
        std::vector<std::uint32_t> expected;
    };
    // A captured key is a key code with its own modifier bit, 0 for a plain key. The result keeps
    // the press order and leaves out the released key, whose key-up has already come: 160 and 162
    // with 162 released leaves 160.
    const std::vector<Case> cases = {
        {{{162, 2}, {120, 0}}, std::nullopt, {162, 120}},
        {{{163, 2}}, 163, {}},
        {{{160, 1}, {162, 2}}, 162, {160}},
        {{{162, 2}, {160, 1}, {65, 0}}, std::nullopt, {162, 160, 65}},
        {{{160, 1}, {162, 2}}, 160, {162}},
        {{}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hotkey::swallow_list(c.keys, c.released), c.expected);
    }
}

TEST_F(Capture, FinishMakesTheChordLiveBeforeItsCallbackRuns) {
    // Pretends the old shortcut is still pressed; finishing must clear this, or the new chord
    // would inherit a press it never had.
    hotkey::HOTKEY_DOWN = true;
    std::optional<std::uint32_t> live_in_callback;
    std::optional<std::uint8_t> mask;
    hotkey::begin_capture([&](std::uint32_t, std::uint8_t m) {
        // Reads the global from inside the callback. If the chord were stored afterwards, this
        // would still see the default key, 163.
        live_in_callback = hotkey::HOTKEY_VK.load();
        mask = m;
    });
    EXPECT_TRUE(hotkey::CAPTURING.load());
    hotkey::finish_capture({{160, 1}, {162, 2}}, 162, 1);
    EXPECT_EQ(live_in_callback, 162u);
    EXPECT_EQ(mask, 1);
    EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), 1u);
    EXPECT_FALSE(hotkey::HOTKEY_DOWN.load());
    EXPECT_FALSE(hotkey::CAPTURING.load());
    EXPECT_EQ(hotkey::SWALLOW_ON_RELEASE.get(), std::vector<std::uint32_t>{160});
}

// Each capture owns its callback: the command whose capture was replaced cancels only its own, and
// the newer capture keeps running.
TEST_F(Capture, ACancelByIdNeverEndsANewerCapture) {
    // The only strong reference moves into the first callback, so the weak pointer expires exactly
    // when that callback is destroyed.
    auto first_alive = std::make_shared<int>(0);
    std::weak_ptr<int> first_watch = first_alive;
    std::vector<std::string> calls;
    const hotkey::CaptureId first = hotkey::begin_capture(
        [held = std::move(first_alive), &calls](std::uint32_t, std::uint8_t) { calls.push_back("first"); });
    const hotkey::CaptureId second =
        hotkey::begin_capture([&calls](std::uint32_t, std::uint8_t) { calls.push_back("second"); });
    EXPECT_NE(first, second);
    EXPECT_TRUE(first_watch.expired()) << "the replaced capture's callback is dropped";

    EXPECT_FALSE(hotkey::cancel_capture(first));
    EXPECT_TRUE(hotkey::CAPTURING.load());
    hotkey::finish_capture({{120, 0}}, std::nullopt, 2);
    EXPECT_EQ(calls, std::vector<std::string>{"second"});

    // After its end, its own cancel changes nothing either.
    EXPECT_FALSE(hotkey::cancel_capture(second));
    const hotkey::CaptureId third = hotkey::begin_capture([](std::uint32_t, std::uint8_t) {});
    EXPECT_TRUE(hotkey::cancel_capture(third));
    EXPECT_FALSE(hotkey::CAPTURING.load());
}

TEST_F(Capture, CancelLeavesTheLiveShortcutAndOwedKeysAlone) {
    hotkey::SWALLOW_ON_RELEASE.set({65});
    bool called = false;
    hotkey::begin_capture([&](std::uint32_t, std::uint8_t) { called = true; });
    // Puts a ctrl key into the running capture by hand. Cancelling must clear it without adding it
    // to the owed keys, which stay at 65.
    hotkey::CAPTURED_KEYS.set({{162, 2}});
    EXPECT_TRUE(hotkey::cancel_capture());
    EXPECT_FALSE(called);
    EXPECT_TRUE(hotkey::CAPTURED_KEYS.get().empty());
    EXPECT_EQ(hotkey::SWALLOW_ON_RELEASE.get(), std::vector<std::uint32_t>{65});
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), 163u);
    // The chord of a later finish has no callback to go to.
    hotkey::finish_capture({{120, 0}}, std::nullopt, 2);
    EXPECT_FALSE(called);
}

} // namespace
