/*
 * Merges the account's preferences into the local settings and refreshes them in the background.
 * The merge reports whether a value really differed, which decides if the caller saves and
 * re-arms.
 */
#include "account/account_preferences.hpp"

#include "account/access_token.hpp"
#include "account/account_config.hpp"
#include "api/bootstrap.hpp"
#include "base/log.hpp"
#include "state/app_state.hpp"

namespace dictation {

namespace {

template <class T> void take(const std::optional<T>& from, T& into, bool& changed) {
    // An absent or equal value leaves both field and flag alone: 300 over 300 is no change, 400
    // over 300 is. The flag is never cleared here, so one call's change survives the later ones.
    if (from && !(*from == into)) {
        into = *from;
        changed = true;
    }
}

} // namespace

bool apply_desktop_preferences(Settings& settings, const api::DesktopPreferences& preferences) {
    bool changed = false;
    take(preferences.ai_cleanup, settings.ai_cleanup, changed);
    take(preferences.sounds, settings.sounds, changed);
    take(preferences.save_dictations, settings.save_dictations, changed);
    take(preferences.theme, settings.theme, changed);
    take(preferences.hotkey_key, settings.hotkey.id, changed);
    take(preferences.hotkey_modifiers, settings.hotkey.modifiers, changed);
    take(preferences.double_tap_ms, settings.hotkey.double_tap_ms, changed);
    return changed;
}

base::Task<void> refresh_dictation_settings(Engine& engine) {
    auto refreshed = co_await refresh_bootstrap(engine);
    // Tests the result, not the optional inside it, so a dropped record stays silent.
    if (!refreshed) {
        base::log::logger("orvane_desktop_lib::dictation")
            ->warn("could not refresh the dictation settings: {:#}", refreshed.error());
    }
}

} // namespace dictation
