#pragma once

#include "dictation/settings.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hotkey {

struct KeyRow {
    std::string_view code;  // UI Events KeyboardEvent code ("ControlRight", "KeyA")
    std::string_view label; // shown to the user
    std::uint32_t vk;       // Windows virtual-key code, the program's identity of a key
    bool types_text;
};

// The 114 keys a shortcut may use. Lookups scan from the first row and take the first match.
extern const std::array<KeyRow, 114> KEY_TABLE;

struct ModifierRow {
    std::string_view name;
    std::uint32_t bit;
};

// Modifier mask bits: shift 1, ctrl 2, alt 4, meta 8.
inline constexpr std::array<ModifierRow, 4> MODIFIER_TABLE{{{"ctrl", 2}, {"alt", 4}, {"shift", 1}, {"meta", 8}}};

// The live shortcut the keyboard hook watches. Process-wide because the hook thread reads it on every
// key event without taking a lock.
extern std::atomic<std::uint32_t> HOTKEY_VK;
extern std::atomic<std::uint32_t> HOTKEY_MODIFIERS;
extern std::atomic<bool> HOTKEY_DOWN;

const KeyRow* find_key(std::string_view code);
const KeyRow* find_vk(std::uint32_t vk);

std::uint32_t modifier_mask(const std::vector<std::string>& names);
std::uint32_t modifier_bit(std::string_view code);
std::vector<std::string> modifier_names(std::uint32_t mask);
std::vector<std::string> modifier_labels(std::uint32_t mask);
std::string chord_label(std::string_view code, std::uint32_t mask);

// Makes the stored shortcut the live one. Re-arming the key and mask that are already live keeps
// HOTKEY_DOWN, so that a held dictation still sees its release.
void arm_shortcut(const dictation::Hotkey& hotkey);

struct HotkeyView {
    std::string key;
    std::vector<std::string> modifiers;
    std::string label;
    bool types_text = false;
    bool unavailable = false;

    nlohmann::ordered_json to_json() const;
    bool operator==(const HotkeyView&) const = default;
};

HotkeyView hotkey_view(const dictation::Hotkey& hotkey);

struct ChordKey {
    std::string id;
    std::string name;
    nlohmann::ordered_json to_json() const;
};

// The keys that may follow Ctrl in a chord: every row but the eight modifier keys, in table order.
std::vector<ChordKey> chord_keys();

// X11: the virtual-key code of an X key code of the standard evdev keymap (X key code = evdev + 8),
// or nothing for a key outside the table (Escape has its own constant).
std::optional<std::uint32_t> vk_from_x_keycode(std::uint32_t keycode);
// X11: the virtual-key code of a keysym, for keymaps other than evdev's; nothing when unknown.
std::optional<std::uint32_t> vk_from_keysym(std::uint32_t keysym);

inline constexpr std::uint32_t ESCAPE_VK = 27;

} // namespace hotkey
