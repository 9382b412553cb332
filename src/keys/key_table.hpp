#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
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
inline constexpr std::array<ModifierRow, 4> MODIFIER_TABLE{
    {{"ctrl", 2}, {"alt", 4}, {"shift", 1}, {"meta", 8}}};

const KeyRow* find_key(std::string_view code);
const KeyRow* find_vk(std::uint32_t vk);

std::uint32_t modifier_mask(const std::vector<std::string>& names);
std::uint32_t modifier_bit(std::string_view code);
std::vector<std::string> modifier_names(std::uint32_t mask);
std::vector<std::string> modifier_labels(std::uint32_t mask);
std::string chord_label(std::string_view code, std::uint32_t mask);

struct ChordKey {
    std::string id;
    std::string name;
    nlohmann::ordered_json to_json() const;
};

// The keys that may follow Ctrl in a chord: every row but the eight modifier keys, in table order.
std::vector<ChordKey> chord_keys();

inline constexpr std::uint32_t ESCAPE_VK = 27;

} // namespace hotkey
