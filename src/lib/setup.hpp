#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "state/engine.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lib {

// The set-up hook: runs once on the main thread when the loop starts, before any other event, with the
// engine's record the wiring managed. Its error ends the process.
[[nodiscard]] base::Result<void> setup(shell::App& app);

// True when one of the launch arguments is exactly "--background" (a start by the login item).
bool started_at_login(const std::vector<std::string>& args);

// Opens the web-application window; when it cannot be opened, the main window at "settings".
base::Task<void> open_webapp_or_settings(dictation::Engine& engine, std::optional<std::string> path);

// Brings the account's record and desktop preferences up to date at start, for the account signed in
// then only. Each failure ends it quietly.
base::Task<void> refresh_account_on_start(dictation::Engine& engine);

} // namespace lib
