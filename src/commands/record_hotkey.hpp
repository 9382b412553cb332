#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "state/engine.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace commands {

// Puts a newly stored shortcut on the account in the background (key code name, modifier names). It
// must not wait for the push.
using PushHotkey = std::function<void(std::string key, std::vector<std::string> modifiers)>;

inline constexpr std::string_view UNKNOWN_KEY_TEXT =
    "Orvane doesn't recognise that key, so it can't follow you to your other computers. Try another one.";

// The rejection of a chord the program does not support, naming the system it runs on.
std::string unsupported_chord_text();

// Whether the chord (key row code, modifier mask) is one the program supports: Ctrl with a key that is
// not a modifier, or a single Shift, Ctrl or Alt key alone.
bool is_supported_chord(std::string_view code, std::uint32_t mask);

// The page command "record_hotkey": captures the next chord pressed anywhere, at most
// base::durations().hotkey_capture. Answers the new HotkeyView once the chord is stored, saved and
// handed to `push`; nothing when the capture was cancelled, replaced or timed out; or rejects with a text
// for the user. Every answer but a stored chord leaves the stored shortcut live. Runs on a worker of the
// engine's run time.
base::Task<base::Result<std::optional<hotkey::HotkeyView>>> record_hotkey(dictation::Engine& engine,
                                                                          PushHotkey push);

} // namespace commands
