#pragma once

#include "base/error.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/services.hpp"

#include <functional>
#include <memory>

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

// The Escape step that comes before classification: for an Escape key-down outside a capture, asks the
// Escape callback (when there is one). True when the key-down is consumed.
bool escape_consumed(const platform::HookKey& key, const EscapeCallback* on_escape);

// Classifies the event, logs what the hook logs for the shortcut's key and reports the shortcut to the
// key callback (when there is one). True when the event must be kept from the applications.
bool dispatch_hook_key(const platform::HookKey& key, const KeyCallback* on_key, spdlog::logger& log);

// The hook procedure's portable half, as the platform hook calls it: these two callbacks behind the
// Escape step, the classification and the capture state.
platform::KeyboardHookCallbacks hook_callbacks(KeyCallback on_key, EscapeCallback on_escape);

// Starts the keyboard hook that `make` makes (the platform's by default) with `hook_callbacks` and lets
// it follow the shortcut captures. A second call keeps the first callbacks and returns the running hook.
// Fails when there is no factory or it fails.
[[nodiscard]] base::Result<std::shared_ptr<platform::KeyboardHook>>
install_keyboard_hook(KeyCallback on_key,
                      EscapeCallback on_escape,
                      const platform::HookSlot::Factory& make = platform::make_keyboard_hook);

} // namespace hotkey
