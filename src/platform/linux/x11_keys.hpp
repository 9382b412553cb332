#pragma once

#include <cstdint>
#include <optional>

namespace platform::linux {

// The virtual-key code of Escape.
inline constexpr std::uint32_t ESCAPE_VK = 27;

// The modifier-mask bit (shift 1, ctrl 2, alt 4, meta 8) of a modifier key's virtual-key code; 0 for
// every other key.
std::uint8_t modifier_bit(std::uint32_t vk);

// The virtual-key code of an X key code of the standard evdev keymap (X key code = evdev + 8),
// or nothing for a key outside the table (Escape has its own constant).
std::optional<std::uint32_t> vk_from_x_keycode(std::uint32_t keycode);
// The virtual-key code of a keysym, for keymaps other than evdev's; nothing when unknown.
std::optional<std::uint32_t> vk_from_keysym(std::uint32_t keysym);

} // namespace platform::linux
