#pragma once

#include "api/records.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <functional>

namespace hotkey {
class GestureTracker;
}

namespace dictation {

// Work of other modules that the account code sets off. The shell fills it in and manages it in the
// application's state before set-up; a missing record or an empty hook is skipped.
struct AccountHooks {
    // webapp::apply_theme_setting: pushes the theme setting to the windows that follow it.
    std::function<void(shell::App&)> apply_theme_setting;
    // webapp::clear_site: clears the web-application window's site data and closes that window.
    std::function<void(shell::App&)> clear_site;
    // Stores the double-tap window in the gesture tracker; called under the AppState.tracker lock.
    std::function<void(hotkey::GestureTracker&, std::uint64_t)> set_double_tap_ms;
};

// Makes a fetched record effective: when its preferences hold any member, merges them into the
// settings, and when that changed anything saves the settings, re-arms the shortcut, sets the
// tracker's double-tap window and pushes the theme; then caches the record and emits
// "dictation://bar" to every window. Runs on the caller's thread; cannot fail.
void apply_bootstrap(shell::App& app, api::Bootstrap record);

// apply_bootstrap for a record fetched while AppState.account_epoch was `epoch`: does nothing when a
// sign-in or sign-out came since, so that one account's record never lands on another. True when applied.
bool apply_bootstrap_if_current(shell::App& app, api::Bootstrap record, std::uint64_t epoch);

} // namespace dictation
