#pragma once

#include "base/error.hpp"
#include "hotkey/hook_procedure.hpp"

#include <memory>

namespace platform {

// The global keyboard hook: it watches every key of the desktop on its own thread "orvane-hotkey" for
// the life of the process, reports the live shortcut to the key callback and offers Escape key-downs to
// the Escape callback (both in hotkey/hook_procedure.hpp; both run on the hook thread).
class KeyboardHook {
  public:
    virtual ~KeyboardHook() = default;
    KeyboardHook() = default;
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    // Whether Escape can be acted on now: true while the dictation bar is up or its picker is open. On
    // X11, where an observer cannot keep a key from the applications, Escape is grabbed only while this
    // holds, and only then offered to the Escape callback, so that a stalled process never holds the
    // desktop's Escape key. Windows offers every Escape and ignores this. Any thread; false at first.
    virtual void set_escape_wanted(bool wanted) = 0;
};

// Stores the callbacks in their write-once slots and starts the hook thread; a second call keeps the
// first callbacks and returns the running hook. Fails when the hook cannot run at all: no thread, or on
// Linux no X display with XInput 2.1 (Wayland without XWayland); the set-up then logs the error and
// runs without a shortcut. The hook runs on whether or not the handle is kept; the set-up keeps it in
// the application's managed state, where the dictation bar's showing and hiding reach it.
[[nodiscard]] base::Result<std::shared_ptr<KeyboardHook>>
install_keyboard_hook(hotkey::KeyCallback on_key, hotkey::EscapeCallback on_escape);

namespace detail {
// The system's half of the installation: starts the hook thread and returns its handle. Defined once in
// linux/ and once in windows/; called once, with the callback slots already filled.
[[nodiscard]] base::Result<std::shared_ptr<KeyboardHook>> start_keyboard_hook();
} // namespace detail

} // namespace platform
