#pragma once

#include "api/records.hpp"
#include "base/runtime.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace dictation {

// The web-application window, which sits above the account code, reached through callbacks: the shell
// fills them in and manages them in the application's state before set-up; a missing record or an empty
// callback is skipped.
struct AccountHooks {
    // webapp::apply_theme_setting: pushes the theme setting to the windows that follow it.
    std::function<void(shell::App&)> apply_theme_setting;
    // webapp::clear_site: clears the web-application window's site data and closes that window.
    std::function<void(shell::App&)> clear_site;
};

// The hooks' calls; each does nothing where the shell gave no hook.
void apply_theme_setting(shell::App& app);
void clear_site(shell::App& app);

// Makes a fetched record effective: when its preferences hold any member, merges them into the
// settings, and when that changed anything saves the settings, re-arms the shortcut, sets the
// tracker's double-tap window and pushes the theme; then caches the record and emits
// "dictation://bar" to every window. Runs on the caller's thread; cannot fail.
void apply_bootstrap(shell::App& app, api::Bootstrap record);

// apply_bootstrap for a record fetched while AppState.account_epoch was `epoch`: does nothing when a
// sign-in or sign-out came since, so that one account's record never lands on another. True when applied.
bool apply_bootstrap_if_current(shell::App& app, api::Bootstrap record, std::uint64_t epoch);

// Fetches the bootstrap record for the account signed in when it is called and applies it while that
// account is still the signed-in one. The record it applied; nothing when no client or access token
// could be had or a sign-in or sign-out overtook the fetch; the request's error when the fetch failed.
// In the caller's task.
base::Task<base::Result<std::optional<api::Bootstrap>>> refresh_bootstrap(shell::App& app);

} // namespace dictation
