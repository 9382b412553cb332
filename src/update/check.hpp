#pragma once

#include "base/runtime.hpp"
#include "update/pending.hpp"
#include "update/updater.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// The update checker: checks of the release manifest, from the tray and every six hours.
namespace update {

// Checks for an update and records the outcome in `Pending` (found, last error) and on the tray item;
// gives the found version. While an install runs it changes nothing and gives the version being
// installed. A failure is logged and remembered for the update view, never returned.
base::Task<std::optional<std::string>> check(Updates& updates);

// The tray's check: `check`, then the route "update" to the pages whatever it found.
base::Task<void> check_and_show(Updates& updates);

// How the checker waits between its cycles: the run time's timers, or a test's clock. False when the
// wait was cancelled, which ends the checker.
using Wait = std::function<base::Task<bool>(std::chrono::milliseconds)>;
Wait timer_wait();

// The checker, for the life of the process: a check `durations().update_first_check` after set-up,
// then one every `durations().update_interval` counted from the end of the previous cycle. Only the
// first cycle, and only with `install_on_launch`, installs what it found: when the version is not
// dismissed and no dictation is on the air or starting, it opens the main window at "update" and
// installs.
base::Task<void> watch(Updates& updates, bool install_on_launch, Wait wait = timer_wait());

// True when the setting `dismissed_update` is exactly this version.
bool is_dismissed(Updates& updates, const std::string& version);

// The updater for this program from the updater's settings; fails when there are none or they
// cannot serve.
[[nodiscard]] base::Result<Updater> make_updater(Updates& updates);

} // namespace update
