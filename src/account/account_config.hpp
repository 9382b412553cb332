#pragma once

#include "api/records.hpp"
#include "base/runtime.hpp"
#include "state/engine.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace dictation {

// Makes a fetched record effective: when its preferences hold any member, merges them into the
// settings, and when that changed anything saves the settings, re-arms the shortcut, sets the
// tracker's double-tap window and pushes the theme (Engine::apply_theme_setting); then caches the record and
// emits "dictation://bar" to every window. Runs on the caller's thread; cannot fail.
void apply_bootstrap(Engine& engine, api::Bootstrap record);

// apply_bootstrap for a record fetched while AppState.account_epoch was `epoch`: does nothing when a
// sign-in or sign-out came since, so that one account's record never lands on another. True when applied.
bool apply_bootstrap_if_current(Engine& engine, api::Bootstrap record, std::uint64_t epoch);

// Fetches the bootstrap record for the account signed in when it is called and applies it while that
// account is still the signed-in one. The record it applied; nothing when no client or access token
// could be had or a sign-in or sign-out overtook the fetch; the request's error when the fetch failed.
// In the caller's task.
base::Task<base::Result<std::optional<api::Bootstrap>>> refresh_bootstrap(Engine& engine);

// The language a dictation is recognised in: the Settings language, else the cached bootstrap record's
// default language, else "en-US". Read by the start and again by the finish.
std::string recognition_language(AppState& state);

} // namespace dictation
