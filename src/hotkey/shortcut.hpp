#pragma once

#include "state/settings.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace hotkey {

// The live shortcut the keyboard hook watches. Process-wide because the hook thread reads it on every
// key event without taking a lock.
extern std::atomic<std::uint32_t> HOTKEY_VK;
extern std::atomic<std::uint32_t> HOTKEY_MODIFIERS;
extern std::atomic<bool> HOTKEY_DOWN;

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

} // namespace hotkey
