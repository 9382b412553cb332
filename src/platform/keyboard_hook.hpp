#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// One key event as the hook reports it.
struct HookKey {
    std::uint32_t vk = 0; // the Windows virtual-key code, the program's identity of a key
    bool down = false;
    // The modifier mask (shift 1, ctrl 2, alt 4, meta 8) of the modifiers down before the event.
    std::uint8_t held = 0;
    bool injected = false; // synthesized by a program; only logged
    // When the system says the event happened, in milliseconds of its own clock (X server time, the
    // low-level hook's time): a 32-bit counter that wraps. It tells how far apart two events were even
    // when the hook thread read them late. Empty when the event carries none.
    std::optional<std::uint32_t> time;
};

// What the hook tells the engine. Each runs on the hook thread, inside the hook procedure, and must not
// wait for another thread.
struct KeyboardHookCallbacks {
    // Every key event: classifies it and reports the shortcut. True when the event must be kept from the
    // applications (only the Windows hook can; on X11 the grabs have already taken what is kept).
    std::function<bool(const HookKey&)> on_key;
    // The Escape step, asked before `on_key`: true when the program acts on this key-down, which is then
    // kept from the applications. Offered every key on Windows; on X11 the Escape key-downs while Escape
    // is wanted, which are kept only where a grab of ours took them (another program may hold Escape with
    // some modifiers).
    std::function<bool(const HookKey&)> on_escape;
    // Whether a shortcut capture runs now (X11 then grabs the whole keyboard).
    std::function<bool()> capturing;
    // The modifier mask held while the live shortcut is held: its modifiers and, for a modifier key
    // alone, the key's own bit (X11 grabs Escape with them too).
    std::function<std::uint8_t()> shortcut_modifiers;
};

// The global keyboard hook: it watches every key of the desktop on its own thread "orvane-hotkey" for
// the life of the process and hands each event to its callbacks.
class KeyboardHook {
  public:
    virtual ~KeyboardHook() = default;
    KeyboardHook() = default;
    KeyboardHook(const KeyboardHook&) = delete;
    KeyboardHook& operator=(const KeyboardHook&) = delete;

    // Whether Escape is acted on now: true while a dictation is on the air or starting, or the bar's
    // picker is open (never during a copy offer or a failure on the bar). On
    // X11, where an observer cannot keep a key from the applications, Escape is grabbed only while this
    // holds, and only then offered to the Escape callback, so that a stalled process never holds the
    // desktop's Escape key. Windows offers every Escape and ignores this. Any thread; false at first.
    virtual void set_escape_wanted(bool wanted) = 0;

    // Tells the hook that a shortcut capture began or was cancelled on another thread, so that it takes
    // or drops what capture mode needs (X11: a keyboard grab). Any thread.
    virtual void capture_changed() = 0;
};

// Starts the hook thread with these callbacks. Call it once per process: a second hook would report
// every key twice (hotkey::install_keyboard_hook keeps the one). Fails when the hook cannot run at all:
// no thread, or on Linux no X display with XInput 2.1 (Wayland without XWayland); the set-up then logs
// the error and runs without a shortcut. The hook runs on whether or not the handle is kept. Defined
// once in linux/ and once in windows/.
[[nodiscard]] base::Result<std::shared_ptr<KeyboardHook>> make_keyboard_hook(KeyboardHookCallbacks callbacks);

} // namespace platform
