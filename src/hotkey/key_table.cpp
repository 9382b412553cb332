/*
 * Converts a key between the forms it is met in: the stored code, the label on screen, the Windows
 * virtual-key number, and the key codes and keysyms of X11. KEY_TABLE is the hub that find_key and
 * find_vk scan, and the labels, the chord list and the live shortcut are built from its rows.
 * Modifiers travel as a four-bit mask, which modifier_mask builds from names and modifier_names
 * and modifier_labels turn back into text. arm_shortcut resolves a stored shortcut and publishes
 * it through process-wide atomics, while hotkey_view resolves one for display.
 */
#include "hotkey/key_table.hpp"

#include "base/text.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace hotkey {

// Row order shows outside, because chord_keys lists the keys in this order. Codes and virtual-key
// numbers are unique here, so the first match is also the sole one. The array size must equal the
// number of rows: a larger size would append blank rows with number 0, and find_vk(0) would then
// return one of them instead of null.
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

// Zero belongs to no row of KEY_TABLE, so it stands for "no key yet" until arm_shortcut first
// runs.
std::atomic<std::uint32_t> HOTKEY_VK{0};
std::atomic<std::uint32_t> HOTKEY_MODIFIERS{0};
std::atomic<bool> HOTKEY_DOWN{false};

// The match is exact and case-sensitive: "KeyA" is found, "keya" gives null. The pointer leads
// into the static table, so it stays valid and must not be freed.
const KeyRow* find_key(std::string_view code) {
    for (const KeyRow& row : KEY_TABLE) {
        if (row.code == code) {
            return &row;
        }
    }
    return nullptr;
}

// Left and right modifiers have separate numbers, so the side-neutral Windows codes 16, 17 and 18
// for Shift, Ctrl and Alt give null. So does ESCAPE_VK, since Escape has no row.
const KeyRow* find_vk(std::uint32_t vk) {
    for (const KeyRow& row : KEY_TABLE) {
        if (row.vk == vk) {
            return &row;
        }
    }
    return nullptr;
}

// Names match without regard to ASCII case, unknown names add nothing, and a repeated name sets
// the same bit again. {"Ctrl", "shift"} gives 2 | 1 = 3, and an empty list gives 0.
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

// Folds the left and right key of a pair into one bit, using the same values as MODIFIER_TABLE;
// the two must change together. Zero means "not a modifier", which chord_keys uses as its filter.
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

// The result follows the order of MODIFIER_TABLE, not the order in which the names were once
// given: mask 3 yields "ctrl", "shift". Bits above 8 are ignored.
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
    // Paired with MODIFIER_TABLE by index, so reordering one without the other would put the wrong
    // label on a bit.
    static constexpr std::array<std::string_view, 4> labels{"Ctrl", "Alt", "Shift", "Win"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < MODIFIER_TABLE.size(); ++i) {
        if ((mask & MODIFIER_TABLE[i].bit) != 0) {
            out.emplace_back(labels[i]);
        }
    }
    return out;
}

// Modifiers come first and the key last: "KeyA" with mask 3 becomes "Ctrl + Shift + A", and with
// mask 0 just "A".
std::string chord_label(std::string_view code, std::uint32_t mask) {
    std::vector<std::string> parts = modifier_labels(mask);
    const KeyRow* row = find_key(code);
    // A code without a row is shown as it stands, so the label never lacks its last part.
    parts.emplace_back(row != nullptr ? row->label : code);
    return fmt::format("{}", fmt::join(parts, " + "));
}

void arm_shortcut(const dictation::Hotkey& hotkey) {
    const KeyRow* row = find_key(hotkey.id);
    // An unknown key id falls back to 163, the number of ControlRight, so some key is live after
    // every call.
    const std::uint32_t vk = row != nullptr ? row->vk : 163;
    const std::uint32_t mask = modifier_mask(hotkey.modifiers);
    // exchange stores the new value and hands back the former one in a single step, which is what
    // the comparison below needs.
    const std::uint32_t old_vk = HOTKEY_VK.exchange(vk);
    const std::uint32_t old_mask = HOTKEY_MODIFIERS.exchange(mask);
    // A change of key or mask means the held state belonged to the former chord, so it is dropped
    // here.
    if (old_vk != vk || old_mask != mask) {
        HOTKEY_DOWN.exchange(false);
    }
}

// ordered_json keeps insertion order, so the fields are written out in the order they are
// assigned.
nlohmann::ordered_json HotkeyView::to_json() const {
    nlohmann::ordered_json j;
    j["key"] = key;
    j["modifiers"] = modifiers;
    j["label"] = label;
    j["types_text"] = types_text;
    j["unavailable"] = unavailable;
    return j;
}

// The stored id and modifiers are passed on unchanged even when the id has no row; unavailable
// then tells the reader that the label names the fallback key and not the stored one.
HotkeyView hotkey_view(const dictation::Hotkey& hotkey) {
    const KeyRow* row = find_key(hotkey.id);
    HotkeyView view;
    view.key = hotkey.id;
    view.modifiers = hotkey.modifiers;
    // "Right Ctrl" is the label of the row with number 163, the fallback in arm_shortcut, so the
    // two must be changed together.
    view.label = row != nullptr ? chord_label(hotkey.id, modifier_mask(hotkey.modifiers)) : "Right Ctrl";
    view.types_text = row != nullptr && row->types_text;
    view.unavailable = row == nullptr;
    return view;
}

nlohmann::ordered_json ChordKey::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["name"] = name;
    return j;
}

// Lock keys such as Caps Lock stay in the list, because modifier_bit returns 0 for them. With
// eight modifier rows left out of 114, the result has 106 entries, each owning copies of its
// strings.
std::vector<ChordKey> chord_keys() {
    std::vector<ChordKey> out;
    for (const KeyRow& row : KEY_TABLE) {
        if (modifier_bit(row.code) == 0) {
            out.push_back(ChordKey{std::string(row.code), std::string(row.label)});
        }
    }
    return out;
}

// Several X keys may share one result: 36 and 104, the main and keypad Enter, both give 13. The
// reverse mapping is therefore not unique.
std::optional<std::uint32_t> vk_from_x_keycode(std::uint32_t keycode) {
    // The evdev key codes of a standard PC keyboard, offset by 8 as the X server numbers them.
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 108> table{{
        {9, ESCAPE_VK}, {10, 49},  {11, 50},  {12, 51},  {13, 52},  {14, 53},  {15, 54},  {16, 55},  {17, 56},
        {18, 57},       {19, 48},  {20, 189}, {21, 187}, {22, 8},   {23, 9},   {24, 81},  {25, 87},  {26, 69},
        {27, 82},       {28, 84},  {29, 89},  {30, 85},  {31, 73},  {32, 79},  {33, 80},  {34, 219}, {35, 221},
        {36, 13},       {37, 162}, {38, 65},  {39, 83},  {40, 68},  {41, 70},  {42, 71},  {43, 72},  {44, 74},
        {45, 75},       {46, 76},  {47, 186}, {48, 222}, {49, 192}, {50, 160}, {51, 220}, {52, 90},  {53, 88},
        {54, 67},       {55, 86},  {56, 66},  {57, 78},  {58, 77},  {59, 188}, {60, 190}, {61, 191}, {62, 161},
        {63, 106},      {64, 164}, {65, 32},  {66, 20},  {67, 112}, {68, 113}, {69, 114}, {70, 115}, {71, 116},
        {72, 117},      {73, 118}, {74, 119}, {75, 120}, {76, 121}, {77, 144}, {78, 145}, {79, 103}, {80, 104},
        {81, 105},      {82, 109}, {83, 100}, {84, 101}, {85, 102}, {86, 107}, {87, 97},  {88, 98},  {89, 99},
        {90, 96},       {91, 110}, {95, 122}, {96, 123}, {104, 13}, {105, 163}, {106, 111}, {107, 44}, {108, 165},
        {110, 36},      {111, 38}, {112, 33}, {113, 37}, {114, 39}, {115, 35}, {116, 40}, {117, 34}, {118, 45},
        {119, 46},      {127, 19}, {133, 91}, {134, 92}, {135, 93}, {218, 44}, {0, 0},    {0, 0},    {0, 0},
    }};
    // F13 to F24 are consecutive in both numberings, so an offset replaces twelve entries: 191
    // gives 124 and 202 gives 135.
    if (keycode >= 191 && keycode <= 202) {
        return 124 + (keycode - 191); // F13 … F24
    }
    for (const auto& [code, vk] : table) {
        // The {0, 0} pairs at the end only fill up the array. Without the test for 0, key code 0
        // would match one and return virtual key 0 instead of nothing.
        if (code == keycode && vk != 0) {
            return vk;
        }
    }
    return std::nullopt;
}

// Contiguous ranges are computed first and the rest is looked up. A keysym names a symbol, not a
// position, so a shifted sign such as "!" (0x21) has no entry and gives nothing.
std::optional<std::uint32_t> vk_from_keysym(std::uint32_t keysym) {
    // Keysym values are fixed by the X protocol (X11/keysymdef.h).
    if (keysym >= 0x61 && keysym <= 0x7a) {
        // Lower case folds onto the capital's number, as virtual keys do not depend on Shift:
        // 0x62, "b", gives 1 + 65 = 66, the same as "B".
        return keysym - 0x61 + 65; // a … z
    }
    if (keysym >= 0x41 && keysym <= 0x5a) {
        return keysym; // A … Z
    }
    if (keysym >= 0x30 && keysym <= 0x39) {
        return keysym; // 0 … 9
    }
    if (keysym >= 0xffbe && keysym <= 0xffd5) {
        // The last one, 0xffd5, lies 23 above the first and gives 112 + 23 = 135, the number of
        // F24 in KEY_TABLE.
        return 112 + (keysym - 0xffbe); // F1 … F24
    }
    if (keysym >= 0xffb0 && keysym <= 0xffb9) {
        return 96 + (keysym - 0xffb0); // keypad 0 … 9
    }
    // Different keysyms may share a number: 0xff0d and 0xff8d, the main and keypad Enter, both
    // give 13, and 0xffea and 0xfe03, right Alt and the level-three shift, both give 165. The
    // array has no filler pairs, so the loop below needs no test for 0.
    static constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 50> table{{
        {0xff1b, ESCAPE_VK}, {0xffe3, 162}, {0xffe4, 163}, {0xffe1, 160}, {0xffe2, 161}, {0xffe9, 164},
        {0xffea, 165},       {0xfe03, 165}, {0xffeb, 91},  {0xffec, 92},  {0xffe7, 91},  {0xffe8, 92},
        {0xff67, 93},        {0xffe5, 20},  {0xff7f, 144}, {0xff14, 145}, {0xff13, 19},  {0xff61, 44},
        {0xff50, 36},        {0xff57, 35},  {0xff55, 33},  {0xff56, 34},  {0xff51, 37},  {0xff52, 38},
        {0xff53, 39},        {0xff54, 40},  {0xff63, 45},  {0xffaf, 111}, {0xffaa, 106}, {0xffad, 109},
        {0xffab, 107},       {0xffae, 110}, {0xffac, 110}, {0x60, 192},   {0x2d, 189},   {0x3d, 187},
        {0x5b, 219},         {0x5d, 221},   {0x5c, 220},   {0x3b, 186},   {0x27, 222},   {0x2c, 188},
        {0x2e, 190},         {0x2f, 191},   {0x20, 32},    {0xff09, 9},   {0xff0d, 13},  {0xff8d, 13},
        {0xff08, 8},         {0xffff, 46},
    }};
    for (const auto& [sym, vk] : table) {
        if (sym == keysym) {
            return vk;
        }
    }
    return std::nullopt;
}

} // namespace hotkey
