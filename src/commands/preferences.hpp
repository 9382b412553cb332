#pragma once

#include "api/records.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"
#include "state/engine.hpp"
#include "state/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace commands {

// The shortcut part of a preference change.
struct ShortcutPatch {
    std::string key;                    // a key code name of the key table
    std::vector<std::string> modifiers; // absent reads as empty

    bool operator==(const ShortcutPatch&) const = default;
};

// The argument "patch" of update_preferences: every member optional, absent (or null) asks for no change.
struct PreferencesPatch {
    std::optional<bool> ai_cleanup;
    std::optional<bool> sounds;
    std::optional<dictation::Theme> theme;
    std::optional<bool> save_dictations;
    std::optional<bool> start_at_login;
    std::optional<ShortcutPatch> hotkey;
    std::optional<std::uint64_t> double_tap_ms;
    std::optional<std::string> base_url;

    bool operator==(const PreferencesPatch&) const = default;
};

// An object with any of the eight keys (others ignored), or an array of exactly eight values in
// declaration order. Anything else rejects the whole argument with the JSON reader's words.
[[nodiscard]] base::Result<PreferencesPatch> read_preferences_patch(const base::json::Node& node);

// An object with "key" and optional "modifiers", or an array of the key and optionally the modifiers.
[[nodiscard]] base::Result<ShortcutPatch> read_shortcut_patch(const base::json::Node& node);

// Puts the preferences on the account, in the background and without retry; nothing local changes.
// Ends silently without a client or an access token; a failed request logs Warn "could not put the
// preference on the account: {:#}".
base::Task<void> push_preferences(dictation::Engine& engine, api::DesktopPreferences preferences);

// Spawned by record_hotkey after it stored a new shortcut: pushes only the key and its modifiers.
void push_hotkey_task(dictation::Engine& engine, std::string key, std::vector<std::string> modifiers);

// Spawned by update_preferences with the members its patch gave, as they were stored.
void push_preferences_task(dictation::Engine& engine, api::DesktopPreferences preferences);

} // namespace commands
