/*
 * Defines the keys a shortcut can be made of and turns them and their modifiers into numbers,
 * masks and text. Lookups scan KEY_TABLE by code or by virtual-key number and return a pointer to
 * the row or null. Modifier names become a bit mask, and the mask becomes names or labels again by
 * way of MODIFIER_TABLE, whose order decides the order of the output. chord_label joins both
 * halves into one text, and chord_keys lists the rows that are not modifiers.
 */
#include "keys/key_table.hpp"

#include "base/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace hotkey {

// Each code and each number occurs once, so a lookup has at most one answer. A new row needs the
// array size raised here and in the header; a size above the row count would leave blank rows that
// chord_keys would list.
const std::array<KeyRow, 114> KEY_TABLE{{
    {"ControlLeft", "Left Ctrl", 162, false},
    {"ControlRight", "Right Ctrl", 163, false},
    {"ShiftLeft", "Left Shift", 160, false},
    {"ShiftRight", "Right Shift", 161, false},
    {"AltLeft", "Left Alt", 164, false},
    {"AltRight", "Right Alt", 165, false},
    {"MetaLeft", "Left Windows", 91, false},
    {"MetaRight", "Right Windows", 92, false},
    {"ContextMenu", "Menu", 93, false},
    {"CapsLock", "Caps Lock", 20, false},
    {"NumLock", "Num Lock", 144, false},
    {"ScrollLock", "Scroll Lock", 145, false},
    {"Pause", "Pause", 19, false},
    {"PrintScreen", "Print Screen", 44, false},
    {"F1", "F1", 112, false},
    {"F2", "F2", 113, false},
    {"F3", "F3", 114, false},
    {"F4", "F4", 115, false},
    {"F5", "F5", 116, false},
    {"F6", "F6", 117, false},
    {"F7", "F7", 118, false},
    {"F8", "F8", 119, false},
    {"F9", "F9", 120, false},
    {"F10", "F10", 121, false},
    {"F11", "F11", 122, false},
    {"F12", "F12", 123, false},
    {"F13", "F13", 124, false},
    {"F14", "F14", 125, false},
    {"F15", "F15", 126, false},
    {"F16", "F16", 127, false},
    {"F17", "F17", 128, false},
    {"F18", "F18", 129, false},
    {"F19", "F19", 130, false},
    {"F20", "F20", 131, false},
    {"F21", "F21", 132, false},
    {"F22", "F22", 133, false},
    {"F23", "F23", 134, false},
    {"F24", "F24", 135, false},
    {"Home", "Home", 36, false},
    {"End", "End", 35, false},
    {"PageUp", "Page Up", 33, false},
    {"PageDown", "Page Down", 34, false},
    {"ArrowLeft", "Left Arrow", 37, false},
    {"ArrowUp", "Up Arrow", 38, false},
    {"ArrowRight", "Right Arrow", 39, false},
    {"ArrowDown", "Down Arrow", 40, false},
    {"Insert", "Insert", 45, false},
    {"NumpadDivide", "Keypad /", 111, false},
    {"NumpadMultiply", "Keypad *", 106, false},
    {"NumpadSubtract", "Keypad -", 109, false},
    {"NumpadAdd", "Keypad +", 107, false},
    {"NumpadDecimal", "Keypad .", 110, true},
    {"Numpad0", "Keypad 0", 96, true},
    {"Numpad1", "Keypad 1", 97, true},
    {"Numpad2", "Keypad 2", 98, true},
    {"Numpad3", "Keypad 3", 99, true},
    {"Numpad4", "Keypad 4", 100, true},
    {"Numpad5", "Keypad 5", 101, true},
    {"Numpad6", "Keypad 6", 102, true},
    {"Numpad7", "Keypad 7", 103, true},
    {"Numpad8", "Keypad 8", 104, true},
    {"Numpad9", "Keypad 9", 105, true},
    {"KeyA", "A", 65, true},
    {"KeyB", "B", 66, true},
    {"KeyC", "C", 67, true},
    {"KeyD", "D", 68, true},
    {"KeyE", "E", 69, true},
    {"KeyF", "F", 70, true},
    {"KeyG", "G", 71, true},
    {"KeyH", "H", 72, true},
    {"KeyI", "I", 73, true},
    {"KeyJ", "J", 74, true},
    {"KeyK", "K", 75, true},
    {"KeyL", "L", 76, true},
    {"KeyM", "M", 77, true},
    {"KeyN", "N", 78, true},
    {"KeyO", "O", 79, true},
    {"KeyP", "P", 80, true},
    {"KeyQ", "Q", 81, true},
    {"KeyR", "R", 82, true},
    {"KeyS", "S", 83, true},
    {"KeyT", "T", 84, true},
    {"KeyU", "U", 85, true},
    {"KeyV", "V", 86, true},
    {"KeyW", "W", 87, true},
    {"KeyX", "X", 88, true},
    {"KeyY", "Y", 89, true},
    {"KeyZ", "Z", 90, true},
    {"Digit0", "0", 48, true},
    {"Digit1", "1", 49, true},
    {"Digit2", "2", 50, true},
    {"Digit3", "3", 51, true},
    {"Digit4", "4", 52, true},
    {"Digit5", "5", 53, true},
    {"Digit6", "6", 54, true},
    {"Digit7", "7", 55, true},
    {"Digit8", "8", 56, true},
    {"Digit9", "9", 57, true},
    {"Backquote", "`", 192, true},
    {"Minus", "-", 189, true},
    {"Equal", "=", 187, true},
    {"BracketLeft", "[", 219, true},
    {"BracketRight", "]", 221, true},
    {"Backslash", "\\", 220, true},
    {"Semicolon", ";", 186, true},
    {"Quote", "'", 222, true},
    {"Comma", ",", 188, true},
    {"Period", ".", 190, true},
    {"Slash", "/", 191, true},
    {"Space", "Space", 32, true},
    {"Tab", "Tab", 9, true},
    {"Enter", "Enter", 13, true},
    {"Backspace", "Backspace", 8, true},
    {"Delete", "Delete", 46, true},
}};

// Compares the whole code with case, and returns null for a code without a row, the empty one
// included. Callers must test for null before they read the row.
const KeyRow* find_key(std::string_view code) {
    for (const KeyRow& row : KEY_TABLE) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// The numbers tell left from right: 162 finds "ControlLeft" and 163 "ControlRight", while the
// side-neutral 17 finds nothing.
const KeyRow* find_vk(std::uint32_t vk) {
    for (const KeyRow& row : KEY_TABLE) {
        if (row.vk == vk) {
            return &row;
        }
    }
    return nullptr;
}

// Bits are combined with OR, so order and repetition of the names do not matter: {"alt", "META",
// "alt"} gives 4 | 8 = 12. A name that is not in MODIFIER_TABLE is skipped without an error.
std::uint32_t modifier_mask(const std::vector<std::string>& names) {
    std::uint32_t mask = 0;
    for (const std::string& name : names) {
        for (const ModifierRow& row : MODIFIER_TABLE) {
            if (base::iequals_ascii(name, row.name)) {
                mask |= row.bit;
            }
        }
    }
    return mask;
}

// Takes a key code such as "ShiftLeft", whereas modifier_mask takes side-neutral names such as
// "shift". The returned values repeat the bits of MODIFIER_TABLE and have to stay equal to them.
std::uint32_t modifier_bit(std::string_view code) {
    if (code == "ShiftLeft" || code == "ShiftRight") {
        return 1;
    }
    if (code == "ControlLeft" || code == "ControlRight") {
        return 2;
    }
    if (code == "AltLeft" || code == "AltRight") {
        return 4;
    }
    if (code == "MetaLeft" || code == "MetaRight") {
        return 8;
    }
    return 0;
}

// Undoes modifier_mask in a normal form: lower-case names, no repeats, table order. Mask 12 gives
// "alt", "meta", and 0 an empty list.
std::vector<std::string> modifier_names(std::uint32_t mask) {
    std::vector<std::string> out;
    for (const ModifierRow& row : MODIFIER_TABLE) {
        if ((mask & row.bit) != 0) {
            out.emplace_back(row.name);
        }
    }
    return out;
}

std::vector<std::string> modifier_labels(std::uint32_t mask) {
    // Entry i labels row i of MODIFIER_TABLE, so "Win" belongs to "meta" by position alone. A
    // fifth modifier would need a fifth label, or the loop would read past the end.
    static constexpr std::array<std::string_view, 4> labels{"Ctrl", "Alt", "Shift", "Win"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < MODIFIER_TABLE.size(); ++i) {
        if ((mask & MODIFIER_TABLE[i].bit) != 0) {
            out.emplace_back(labels[i]);
        }
    }
    return out;
}

// For "F5" and mask 6 the parts are "Ctrl", "Alt" and "F5", joined to "Ctrl + Alt + F5".
std::string chord_label(std::string_view code, std::uint32_t mask) {
    std::vector<std::string> parts = modifier_labels(mask);
    const KeyRow* row = find_key(code);
    // An unknown code stands in for its own label, so null is never dereferenced.
    parts.emplace_back(row != nullptr ? row->label : code);
    return fmt::format("{}", fmt::join(parts, " + "));
}

nlohmann::ordered_json ChordKey::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["name"] = name;
    return j;
}

// The filter asks modifier_bit and not the table's flags, so a modifier row added without a
// matching case there would appear in this list.
std::vector<ChordKey> chord_keys() {
    std::vector<ChordKey> out;
    for (const KeyRow& row : KEY_TABLE) {
        if (modifier_bit(row.code) == 0) {
            out.push_back(ChordKey{std::string(row.code), std::string(row.label)});
        }
    }
    return out;
}

} // namespace hotkey
