/*
 * Asks the updater for a release, records the outcome in the shared pending state and relabels the
 * tray item to match. check does this work; check_and_show then sends the page to the update view,
 * and watch repeats it on a timer and may install once after the first check. While an install
 * runs, check writes nothing and returns the version already found.
 */
#include "update/check.hpp"

#include "base/durations.hpp"
#include "base/log.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "ui/main_window.hpp"
#include "update/install.hpp"
#include "update/pending.hpp"

namespace update {

namespace {

auto log() { return base::log::logger("orvane_desktop_lib::update"); }

} // namespace

base::Result<Updater> make_updater(Updates& updates) {
    if (updates.settings == nullptr) {
        return base::fail("the updater is not set up");
    }
    return Updater::create(*updates.settings);
}

// Only the exact string counts: dismissing 1.2.0 does not hold back 1.2.1.
bool is_dismissed(Updates& updates, const std::string& version) {
    return updates.state.settings.with(
        [&](const dictation::Settings& s) { return s.dismissed_update && *s.dismissed_update == version; });
}

base::Task<std::optional<std::string>> check(Updates& updates) {
    auto& pending = updates.pending;
    auto& installing = updates.state.update_installing;
    if (installing.load()) {
        co_return found_version(pending);
    }
    auto updater = make_updater(updates);
    base::Result<std::optional<Release>> offered = tl::unexpected(base::Error("no check was made"));
    if (updater) {
        offered = co_await updater->check();
    } else {
        offered = tl::unexpected(updater.error());
    }
    // An install that began while the manifest was on its way owns what is found from now on.
    if (installing.load()) {
        co_return found_version(pending);
    }
    std::optional<std::string> version;
    if (!offered) {
        log()->warn("could not check for updates: {:#}", offered.error());
        pending.last_error.set(offered.error().message());
        // A failed check also forgets a release found earlier, so no old offer stands beside the
        // error.
        pending.found.set(std::nullopt);
    } else {
        pending.last_error.set(std::nullopt);
        if (*offered) {
            // Copied here because the release is moved into the pending state just below.
            version = (*offered)->version;
        }
        pending.found.set(std::move(*offered));
    }
    label_tray_item(pending, version);
    co_return version;
}

base::Task<void> check_and_show(Updates& updates) {
    co_await check(updates);
    // Sent after the check, so the outcome is already stored when the page gets the route.
    static_cast<void>(updates.app.emit(std::string(ui::NAVIGATE_EVENT), "update"));
}

Wait timer_wait() {
    return [](std::chrono::milliseconds duration) { return base::sleep_for(duration); };
}

base::Task<void> watch(Updates& updates, bool install_on_launch, Wait wait) {
    // A wait that yields false ends the whole task, here before any check was made.
    bool waited = co_await wait(base::durations().update_first_check);
    if (!waited) {
        co_return;
    }
    const auto version = co_await check(updates);
    // Tested once, ahead of the loop, so the later checks record a release without installing it.
    // A refused install is logged and the periodic checks go on.
    if (install_on_launch && version && !is_dismissed(updates, *version) &&
        !dictation::is_busy(updates.state)) {
        ui::show_main(updates.app, "update");
        const auto refused = co_await install(updates);
        if (refused) {
            log()->warn("auto-update on launch failed: {}", *refused);
        }
    }
    for (;;) {
        // The interval starts when the previous check has finished, so a slow check delays the
        // next one and the two never overlap in this task.
        waited = co_await wait(base::durations().update_interval);
        if (!waited) {
            co_return;
        }
        co_await check(updates);
    }
}

} // namespace update
