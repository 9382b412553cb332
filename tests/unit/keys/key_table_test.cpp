/*
 * Checks the key table's order, codes and text flags, and the modifier and chord helpers that read
 * it. Positions matter as well as contents, since the text-typing rows and the modifier rows are
 * each expected in one unbroken block.
 */
#include "keys/key_table.hpp"

#include <gtest/gtest.h>

namespace {

TEST(KeyTable, RowsAsListed) {
    EXPECT_EQ(hotkey::KEY_TABLE.size(), 114u);
    struct Row {
        std::size_t index;
        std::string code, label;
        std::uint32_t vk;
        bool types_text;
    };
    const std::vector<Row> rows = {
        {0, "ControlLeft", "Left Ctrl", 162, false},
        {8, "ContextMenu", "Menu", 93, false},
        {14, "F1", "F1", 112, false},
        {37, "F24", "F24", 135, false},
        {50, "NumpadAdd", "Keypad +", 107, false},
        {51, "NumpadDecimal", "Keypad .", 110, true},
        {52, "Numpad0", "Keypad 0", 96, true},
        {62, "KeyA", "A", 65, true},
        {87, "KeyZ", "Z", 90, true},
        {88, "Digit0", "0", 48, true},
        {98, "Backquote", "`", 192, true},
        {103, "Backslash", "\\", 220, true},
        {105, "Quote", "'", 222, true},
        {113, "Delete", "Delete", 46, true},
    };
    for (const auto& r : rows) {
        const auto& row = hotkey::KEY_TABLE[r.index];
        EXPECT_EQ(row.code, r.code);
        EXPECT_EQ(row.label, r.label);
        EXPECT_EQ(row.vk, r.vk);
        EXPECT_EQ(row.types_text, r.types_text);
    }
    for (std::size_t i = 0; i < hotkey::KEY_TABLE.size(); ++i) {
        EXPECT_EQ(hotkey::KEY_TABLE[i].types_text, i >= 51) << i;
        // Holds for every row, so Escape can never be picked from the table as a shortcut key.
        EXPECT_NE(hotkey::KEY_TABLE[i].vk, hotkey::ESCAPE_VK);
    }
}

TEST(KeyTable, ModifierConversions) {
    EXPECT_EQ(hotkey::modifier_mask({"Meta", "SHIFT", "Command", "shift"}), 9u);
    EXPECT_EQ(hotkey::modifier_names(9), (std::vector<std::string>{"shift", "meta"}));
    // Names come out as ctrl, alt, shift, meta, whatever the bit values: shift is bit 1 yet
    // follows ctrl (2) and alt (4).
    EXPECT_EQ(hotkey::modifier_names(15), (std::vector<std::string>{"ctrl", "alt", "shift", "meta"}));
    EXPECT_EQ(hotkey::modifier_labels(9), (std::vector<std::string>{"Shift", "Win"}));
    // A code with no table row is shown as it stands.
    EXPECT_EQ(hotkey::chord_label("Unknown", 2), "Ctrl + Unknown");
    EXPECT_EQ(hotkey::modifier_bit("ShiftRight"), 1u);
    EXPECT_EQ(hotkey::modifier_bit("MetaLeft"), 8u);
    // Key codes match by exact case, unlike the modifier names above, and no match gives 0.
    EXPECT_EQ(hotkey::modifier_bit("shiftleft"), 0u);
    EXPECT_EQ(hotkey::modifier_bit("KeyA"), 0u);
}

TEST(KeyTable, ChordKeysSkipTheModifierKeys) {
    const auto keys = hotkey::chord_keys();
    // Stops the test on a wrong size, since front and back need a list that is not empty.
    ASSERT_EQ(keys.size(), 106u);
    EXPECT_EQ(keys.front().to_json().dump(), R"({"id":"ContextMenu","name":"Menu"})");
    EXPECT_EQ(keys.back().to_json().dump(), R"({"id":"Delete","name":"Delete"})");
}

} // namespace
