#pragma once

#include "hotkey/write_once.hpp"

#include <cstdint>
#include <functional>

namespace spdlog {
class logger;
}

namespace hotkey {

// The key callback: the shortcut went down (true) or came up (false). Runs on the hook thread, inside
// the hook procedure; it must not wait for another thread.
using KeyCallback = std::function<void(bool pressed)>;
// The Escape callback: true when the program acts on this Escape key-down, which is then kept from the
// applications. Runs on the hook thread, inside the hook procedure.
using EscapeCallback = std::function<bool()>;

// The write-once callback slots, process-wide because the system calls the hook procedure without a
// context. The installation of the hook fills them; a second installation keeps the first callables.
struct HookSlots {
    WriteOnce<KeyCallback> key;
    WriteOnce<EscapeCallback> escape;
};
HookSlots& hook_slots();

// One key event as the platform reports it, before classification.
struct HookKey {
    std::uint32_t vk = 0;
    bool down = false;
    std::uint8_t held = 0; // the modifiers down before the event
    bool injected = false; // synthesized by a program; only logged
};

// The Escape step that comes before classification: for an Escape key-down outside a capture, asks the
// Escape callback (when there is one). True when the key-down is consumed.
bool escape_consumed(const HookKey& key, const EscapeCallback* on_escape);

// Classifies the event, logs what the hook logs for the shortcut's key and reports the shortcut to the
// key callback (when there is one). True when the event must be kept from the applications.
bool dispatch_hook_key(const HookKey& key, const KeyCallback* on_key, spdlog::logger& log);

} // namespace hotkey
