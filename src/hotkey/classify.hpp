#pragma once

#include "base/guarded.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace hotkey {

// One key event as the hook procedure sees it.
struct KeyEvent {
    std::uint32_t vk = 0;  // the key's virtual-key code
    std::uint8_t held = 0; // modifier mask of the modifier keys down before this event
    std::uint8_t own = 0;  // the key's own modifier bit (1, 2, 4, 8), 0 for other keys
    bool down = false;     // key-down (auto-repeats included) or key-up
};

enum class KeyVerdict {
    PassThrough,     // the event goes on to the applications; nothing else happens
    Pressed,         // the shortcut went down: report it, then pass the event on
    Released,        // the shortcut came up: report it, then pass the event on
    Swallow,         // no application sees the event
    SwallowReleased, // the shortcut came up on a key-up owed to a capture: report it, then swallow
};

// A key pressed during a capture.
struct CapturedKey {
    std::uint32_t vk = 0;
    std::uint8_t own = 0;
    bool operator==(const CapturedKey&) const = default;
};

// Process-wide like the live shortcut: the hook thread, the capture command's workers and the main
// thread all change them.
// A shortcut capture is running.
extern std::atomic<bool> CAPTURING;
// Keys whose next key-up is swallowed, one entry per expected key-up; filled at the end of a capture.
extern base::Guarded<std::vector<std::uint32_t>> SWALLOW_ON_RELEASE;
// The distinct keys pressed so far in a running capture, in the order of their first key-down.
extern base::Guarded<std::vector<CapturedKey>> CAPTURED_KEYS;

// The key's own modifier bit: that of its KEY_TABLE row's code, 0 for a key outside the table.
std::uint8_t own_bit(std::uint32_t vk);

// Decides what happens to one key event and updates the live shortcut's state and the capture lists.
// `cancel_vk` is the key that cancels a capture (Escape). Runs on the hook thread.
KeyVerdict classify_key(const KeyEvent& event, std::uint32_t cancel_vk);

} // namespace hotkey
