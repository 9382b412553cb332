/*
 * Checks how a stored shortcut is armed into the process-wide key and modifier mask, and how the
 * same shortcut is described by its view. Both must settle on the same key, including when the
 * stored id cannot be used.
 */
#include "hotkey/shortcut.hpp"

#include <gtest/gtest.h>

namespace {

using dictation::Hotkey;

TEST(KeyTable, ArmingAndView) {
    struct Case {
        Hotkey hotkey;
        std::uint32_t vk, mask;
        std::string label;
        bool types_text, unavailable;
    };
    const std::vector<Case> cases = {
        {{"F9", {"ctrl"}, 400, {}, {}}, 120, 2, "Ctrl + F9", false, false},
        {{"KeyA", {}, 400, {}, {}}, 65, 0, "A", true, false},
        {{"ControlRight", {}, 400, {}, {}}, 163, 0, "Right Ctrl", false, false},
        {{"Escape", {"alt"}, 400, {}, {}}, 163, 4, "Right Ctrl", false, true},
        {{"controlright", {}, 400, {}, {}}, 163, 0, "Right Ctrl", false, true},
        {{"Space", {"shift", "CTRL"}, 400, {}, {}}, 32, 3, "Ctrl + Shift + Space", true, false},
    };
    for (const auto& c : cases) {
        // Arming overwrites the previous round's values, so the cases need no reset between them.
        hotkey::arm_shortcut(c.hotkey);
        EXPECT_EQ(hotkey::HOTKEY_VK.load(), c.vk) << c.hotkey.id;
        EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), c.mask) << c.hotkey.id;
        const auto view = hotkey::hotkey_view(c.hotkey);
        // The view returns the id as stored even when Right Ctrl stands in for it; label and
        // unavailable tell the difference.
        EXPECT_EQ(view.key, c.hotkey.id);
        EXPECT_EQ(view.modifiers, c.hotkey.modifiers);
        EXPECT_EQ(view.label, c.label);
        EXPECT_EQ(view.types_text, c.types_text);
        EXPECT_EQ(view.unavailable, c.unavailable);
    }
    EXPECT_EQ(
        hotkey::hotkey_view({"F9", {"ctrl"}, 400, {}, {}}).to_json().dump(),
        R"({"key":"F9","modifiers":["ctrl"],"label":"Ctrl + F9","types_text":false,"unavailable":false})");
}

TEST(KeyTable, RearmingTheLiveShortcutKeepsItsKeyDown) {
    hotkey::arm_shortcut({"F9", {"ctrl"}, 400, {}, {}});
    hotkey::HOTKEY_DOWN = true;
    // Ctrl and ctrl both give mask 2, so the changed 900 window alone does not count as a new
    // shortcut, and a key held at that moment stays held.
    hotkey::arm_shortcut({"F9", {"Ctrl"}, 900, {}, {}}); // same key and mask, other window
    EXPECT_TRUE(hotkey::HOTKEY_DOWN.load());
    hotkey::arm_shortcut({"F10", {"ctrl"}, 400, {}, {}});
    EXPECT_FALSE(hotkey::HOTKEY_DOWN.load());
}

} // namespace
