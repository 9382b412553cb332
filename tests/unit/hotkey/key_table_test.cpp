/*
 * Checks the fixed key table and the functions built on it: arming a shortcut, describing it as
 * JSON, converting modifiers, and turning X key codes and keysyms into the same virtual-key
 * numbers. Arming writes process-wide variables that the tests read back directly, so the test of
 * the key-down flag first arms a known shortcut.
 */
#include "hotkey/key_table.hpp"

#include <gtest/gtest.h>

namespace {

using dictation::Hotkey;

TEST(KeyTable, RowsAsListed) {
    EXPECT_EQ(hotkey::KEY_TABLE.size(), 114u);
    struct Row {
        std::size_t index;
        std::string code, label;
        std::uint32_t vk;
        bool types_text;
    };
    // The samples mark where runs begin and end. F1 to F24 span indexes 14 to 37 as 112 to 135,
    // and KeyA to KeyZ span 62 to 87 as 65 to 90, so a row inserted before them shifts the run and
    // fails here.
    const std::vector<Row> rows = {
        {0, "ControlLeft", "Left Ctrl", 162, false},  {8, "ContextMenu", "Menu", 93, false},
        {14, "F1", "F1", 112, false},                 {37, "F24", "F24", 135, false},
        {50, "NumpadAdd", "Keypad +", 107, false},    {51, "NumpadDecimal", "Keypad .", 110, true},
        {52, "Numpad0", "Keypad 0", 96, true},        {62, "KeyA", "A", 65, true},
        {87, "KeyZ", "Z", 90, true},                  {88, "Digit0", "0", 48, true},
        {98, "Backquote", "`", 192, true},            {103, "Backslash", "\\", 220, true},
        {105, "Quote", "'", 222, true},               {113, "Delete", "Delete", 46, true},
    };
    for (const auto& r : rows) {
        const auto& row = hotkey::KEY_TABLE[r.index];
        EXPECT_EQ(row.code, r.code);
        EXPECT_EQ(row.label, r.label);
        EXPECT_EQ(row.vk, r.vk);
        EXPECT_EQ(row.types_text, r.types_text);
    }
    for (std::size_t i = 0; i < hotkey::KEY_TABLE.size(); ++i) {
        // The rows that type text form one block at the end: NumpadAdd at 50 is the last that does
        // not, NumpadDecimal at 51 the first that does.
        EXPECT_EQ(hotkey::KEY_TABLE[i].types_text, i >= 51) << i;
        EXPECT_NE(hotkey::KEY_TABLE[i].vk, hotkey::ESCAPE_VK);
    }
}

TEST(KeyTable, ArmingAndView) {
    struct Case {
        Hotkey hotkey;
        std::uint32_t vk, mask;
        std::string label;
        bool types_text, unavailable;
    };
    // Shift is bit 1, ctrl 2 and alt 4, so shift with CTRL gives 3. Escape and the wrongly cased
    // controlright arm Right Ctrl (163) instead and are marked unavailable; Escape's alt bit stays
    // in the mask although the label omits it.
    const std::vector<Case> cases = {
        {{"F9", {"ctrl"}, 400, {}, {}}, 120, 2, "Ctrl + F9", false, false},
        {{"KeyA", {}, 400, {}, {}}, 65, 0, "A", true, false},
        {{"ControlRight", {}, 400, {}, {}}, 163, 0, "Right Ctrl", false, false},
        {{"Escape", {"alt"}, 400, {}, {}}, 163, 4, "Right Ctrl", false, true},
        {{"controlright", {}, 400, {}, {}}, 163, 0, "Right Ctrl", false, true},
        {{"Space", {"shift", "CTRL"}, 400, {}, {}}, 32, 3, "Ctrl + Shift + Space", true, false},
    };
    for (const auto& c : cases) {
        hotkey::arm_shortcut(c.hotkey);
        EXPECT_EQ(hotkey::HOTKEY_VK.load(), c.vk) << c.hotkey.id;
        EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), c.mask) << c.hotkey.id;
        const auto view = hotkey::hotkey_view(c.hotkey);
        EXPECT_EQ(view.key, c.hotkey.id);
        EXPECT_EQ(view.modifiers, c.hotkey.modifiers);
        EXPECT_EQ(view.label, c.label);
        EXPECT_EQ(view.types_text, c.types_text);
        EXPECT_EQ(view.unavailable, c.unavailable);
    }
    EXPECT_EQ(hotkey::hotkey_view({"F9", {"ctrl"}, 400, {}, {}}).to_json().dump(),
              R"({"key":"F9","modifiers":["ctrl"],"label":"Ctrl + F9","types_text":false,"unavailable":false})");
}

TEST(KeyTable, RearmingTheLiveShortcutKeepsItsKeyDown) {
    hotkey::arm_shortcut({"F9", {"ctrl"}, 400, {}, {}});
    // Raised only after the first arming, because arming a different shortcut clears it.
    hotkey::HOTKEY_DOWN = true;
    hotkey::arm_shortcut({"F9", {"Ctrl"}, 900, {}, {}}); // same key and mask, other window
    EXPECT_TRUE(hotkey::HOTKEY_DOWN.load());
    hotkey::arm_shortcut({"F10", {"ctrl"}, 400, {}, {}});
    EXPECT_FALSE(hotkey::HOTKEY_DOWN.load());
}

TEST(KeyTable, ModifierConversions) {
    // Meta and Command share bit 8 and case is ignored, so the repeats collapse: 8 | 1 = 9.
    EXPECT_EQ(hotkey::modifier_mask({"Meta", "SHIFT", "Command", "shift"}), 9u);
    EXPECT_EQ(hotkey::modifier_names(9), (std::vector<std::string>{"shift", "meta"}));
    EXPECT_EQ(hotkey::modifier_names(15), (std::vector<std::string>{"ctrl", "alt", "shift", "meta"}));
    EXPECT_EQ(hotkey::modifier_labels(9), (std::vector<std::string>{"Shift", "Win"}));
    EXPECT_EQ(hotkey::chord_label("Unknown", 2), "Ctrl + Unknown");
    EXPECT_EQ(hotkey::modifier_bit("ShiftRight"), 1u);
    EXPECT_EQ(hotkey::modifier_bit("MetaLeft"), 8u);
    EXPECT_EQ(hotkey::modifier_bit("shiftleft"), 0u);
    EXPECT_EQ(hotkey::modifier_bit("KeyA"), 0u);
}

TEST(KeyTable, ChordKeysSkipTheModifierKeys) {
    const auto keys = hotkey::chord_keys();
    // Rows 0 to 7 are left out: 114 - 8 = 106.
    ASSERT_EQ(keys.size(), 106u);
    EXPECT_EQ(keys.front().to_json().dump(), R"({"id":"ContextMenu","name":"Menu"})");
    EXPECT_EQ(keys.back().to_json().dump(), R"({"id":"Delete","name":"Delete"})");
}

TEST(KeyTable, XKeyCodesAndKeysyms) {
    struct Case {
        std::uint32_t keycode, keysym, vk;
    };
    // Escape converts to 27 here although no table row offers it, and the keysym of a lowercase a
    // gives the same 65 as KeyA.
    const std::vector<Case> cases = {
        {105, 0xffe4, 163}, {37, 0xffe3, 162}, {38, 0x61, 65},   {75, 0xffc6, 120},
        {9, 0xff1b, 27},    {65, 0x20, 32},    {119, 0xffff, 46}, {202, 0xffd5, 135},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hotkey::vk_from_x_keycode(c.keycode), c.vk) << c.keycode;
        EXPECT_EQ(hotkey::vk_from_keysym(c.keysym), c.vk) << c.keysym;
    }
    EXPECT_FALSE(hotkey::vk_from_x_keycode(250));
    EXPECT_FALSE(hotkey::vk_from_keysym(0x12345));
}

} // namespace
