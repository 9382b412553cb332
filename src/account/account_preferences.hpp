#pragma once

#include "api/records.hpp"
#include "base/runtime.hpp"
#include "state/engine.hpp"
#include "state/settings.hpp"

namespace dictation {

// Copies every preference the account holds into the settings, in the order ai_cleanup, sounds,
// save_dictations, theme, hotkey_key, hotkey_modifiers, double_tap_ms; values are taken as they are
// (no key-table check, no clamping). The caller holds the settings lock. True when anything changed.
bool apply_desktop_preferences(Settings& settings, const api::DesktopPreferences& preferences);

// Fetches the bootstrap record anew and applies it. Spawned by the start task for every dictation that
// goes on the air; never awaited. Ends silently without a client or an access token; a failed fetch
// logs Warn "could not refresh the dictation settings: {:#}". A record fetched for an account that was
// signed out (or replaced) meanwhile is dropped.
base::Task<void> refresh_dictation_settings(Engine& engine);

} // namespace dictation
