#pragma once

#include "hotkey/gesture_tracker.hpp"
#include "hotkey/hook_procedure.hpp"
#include "state/engine.hpp"

// The callbacks set-up gives the gesture tracker and the keyboard hook.
namespace lib {

// The tracker's busy query: a dictation is active or a start is on its way. Any thread.
hotkey::GestureTracker::BusyQuery is_dictation_busy(dictation::Engine& engine);

// The tracker's sink: posts each gesture to the main thread, where the engine handles it.
hotkey::GestureTracker::Sink dispatch_gesture(dictation::Engine& engine);

// The hook's key callback: a press of the shortcut warms the microphone, then every press and release
// goes to the tracker. Hook thread.
hotkey::KeyCallback on_hotkey_key(dictation::Engine& engine);

// The hook's Escape callback: while the bar's picker is open it tells the bar to close the picker and
// keeps the key; otherwise the engine decides. True keeps the key from the focused application. Hook
// thread.
hotkey::EscapeCallback on_escape_key(dictation::Engine& engine);

} // namespace lib
