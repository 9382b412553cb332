#include "update/install.hpp"

#include "base/duration_text.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "update/check.hpp"
#include "update/pending.hpp"

#include <nlohmann/json.hpp>

namespace update {

namespace {

auto log() { return base::log::logger("orvane_desktop_lib::update"); }

} // namespace

std::string install_error_text(const UpdaterError& error) {
    if (error.permission_denied && platform::update_install_prompts()) {
        return fmt::format(
            "The update needs permission to install. Say yes to the {} prompt, or download the "
            "latest version from {}.",
            ORVANE_OS_NAME, MAKER_SITE);
    }
    if (error.permission_denied) {
        // No prompt to answer: the program's own folder is closed to this user.
        return fmt::format(
            "The update needs permission to install: this account may not replace the program's file. "
            "Download the latest version from {}.",
            MAKER_SITE);
    }
    return fmt::format("The update could not be installed. {}", error.error);
}

base::Task<std::optional<std::string>> install(Updates& updates) {
    shell::App& app = updates.app;
    auto& state = updates.state;
    if (dictation::is_busy(state)) {
        co_return std::string(BUSY_TEXT);
    }
    const std::optional<Release> found = updates.pending.found.get();
    if (!found) {
        co_return std::string(NOTHING_TEXT);
    }
    if (state.update_installing.exchange(true)) {
        co_return std::string(ALREADY_TEXT);
    }
    // The page follows the download by its progress events alone; this ends what they began.
    auto ended = [&](std::string text) {
        state.update_applying.store(false);
        state.update_installing.store(false);
        static_cast<void>(app.emit(std::string(FAILED_EVENT), text));
        return text;
    };
    auto fail = [&](UpdaterError error) {
        log()->error("could not install the update: {:#}", error.error);
        return ended(install_error_text(error));
    };

    auto updater = make_updater(updates);
    if (!updater) {
        co_return fail({updater.error()});
    }
    std::uint64_t received = 0;
    Updater::OnPiece on_piece = [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        nlohmann::json progress = nlohmann::json::array({received, nullptr});
        if (total) {
            progress[1] = *total;
        }
        static_cast<void>(app.emit(std::string(PROGRESS_EVENT), progress));
    };
    // Dictations go on while the package downloads, however long the host takes.
    // The callback is named: g++ 12 destroys a temporary argument of a co_await expression twice.
    auto package = co_await updater->download(*found, std::move(on_piece), app.runtime().blocking());
    if (!package) {
        co_return fail(std::move(package.error()));
    }
    log()->info("update downloaded, installing");
    // From here to the restart no dictation starts. One on the air now must not be cut off by the
    // restart: the flag is set before the test, as a start tests the flag after it sets `starting`, so
    // one of them sees the other.
    state.update_applying.store(true);
    if (dictation::is_busy(state)) {
        log()->info("update install put off: a dictation is on the air");
        co_return ended(std::string(BUSY_TEXT));
    }
    if (auto checked = updater->verify(*found, **package); !checked) {
        co_return fail({std::move(checked.error())});
    }
    // Off the air is not over: a finish may still be uploading, pasting or keeping its dictation, and
    // the restart would lose it. No new one can start meanwhile.
    const auto wait_until = std::chrono::steady_clock::now() + base::durations().update_finishing;
    while (state.finishing.load() > 0 && std::chrono::steady_clock::now() < wait_until) {
        (void)co_await base::sleep_for(std::chrono::milliseconds(20));
    }
    if (state.finishing.load() > 0) {
        log()->info("update install put off: a dictation is still being delivered after {}",
                    base::short_form(base::durations().update_finishing));
        co_return ended(std::string(BUSY_TEXT));
    }
    if (auto installed = updater->install(**package); !installed) {
        co_return fail(std::move(installed.error()));
    }
    log()->info("updated to {}, restarting", found->version);
    app.restart(app.args());
    co_return std::nullopt;
}

} // namespace update
