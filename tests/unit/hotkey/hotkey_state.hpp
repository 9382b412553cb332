#pragma once

#include "hotkey/capture.hpp"
#include "hotkey/classify.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"

#include <cstdint>
#include <vector>

namespace test {

// Puts the hook's process-wide state back to a known shortcut and no capture, so that each test starts
// from the same place.
inline void reset_hook_state(std::uint32_t vk = 163, std::uint32_t mask = 0) {
    hotkey::cancel_capture();
    hotkey::HOTKEY_VK = vk;
    hotkey::HOTKEY_MODIFIERS = mask;
    hotkey::HOTKEY_DOWN = false;
    hotkey::SWALLOW_ON_RELEASE.set({});
    hotkey::CAPTURED_KEYS.set({});
}

} // namespace test
