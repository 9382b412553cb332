/*
 * Puts a fetched bootstrap record into effect and picks the recognition language. The fetch, the
 * application and the cached record are tied together by the account epoch: it comes with the
 * access token and is compared again before the record is used. Both public apply functions share
 * one routine, and without an epoch its comparison passes.
 */
#include "account/account_config.hpp"

#include "account/access_token.hpp"
#include "account/account_preferences.hpp"
#include "api/bootstrap.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"

#include <memory>
#include <optional>

namespace dictation {

namespace {

bool apply(Engine& engine, api::Bootstrap record, std::optional<std::uint64_t> epoch) {
    auto& state = engine.state;
    auto current = [&] { return !epoch || state.account_epoch.load() == *epoch; };
    if (!current()) {
        return false;
    }
    if (record.desktop_preferences.any()) {
        bool changed = false;
        Hotkey hotkey;
        // The hotkey is copied out under the settings lock, so that saving, arming and the tracker
        // update run after the lambda has returned.
        state.settings.with([&](Settings& settings) {
            changed = apply_desktop_preferences(settings, record.desktop_preferences);
            hotkey = settings.hotkey;
        });
        if (changed) {
            save_settings(state);
            hotkey::arm_shortcut(hotkey);
            state.tracker.with([&](const std::shared_ptr<hotkey::GestureTracker>& tracker) {
                if (tracker) {
                    tracker->set_double_tap_ms(hotkey.double_tap_ms);
                }
            });
            if (engine.apply_theme_setting) {
                engine.apply_theme_setting();
            }
        }
    }
    // The epoch is compared again inside the slot's lock, next to the store, because it may have
    // moved while the settings were handled. A new object is stored, so holders of the earlier
    // pointer keep an unchanged record.
    const bool cached = state.bootstrap.with([&](std::shared_ptr<api::Bootstrap>& slot) {
        if (!current()) {
            return false;
        }
        slot = std::make_shared<api::Bootstrap>(std::move(record));
        return true;
    });
    if (!cached) {
        return false;
    }
    (void)engine.app.emit("dictation://bar", nullptr);
    return true;
}

} // namespace

void apply_bootstrap(Engine& engine, api::Bootstrap record) {
    apply(engine, std::move(record), std::nullopt);
}

bool apply_bootstrap_if_current(Engine& engine, api::Bootstrap record, std::uint64_t epoch) {
    return apply(engine, std::move(record), epoch);
}

base::Task<base::Result<std::optional<api::Bootstrap>>> refresh_bootstrap(Engine& engine) {
    auto service = co_await account_client(engine);
    if (!service) {
        co_return std::nullopt;
    }
    auto record = co_await api::fetch_bootstrap(service->client, std::move(service->token));
    if (!record) {
        co_return base::fail(std::move(record.error()));
    }
    // Passes a copy, since the record is still needed for the return value below.
    if (!apply_bootstrap_if_current(engine, *record, service->epoch)) {
        co_return std::nullopt; // fetched for an account that is gone
    }
    co_return std::move(*record);
}

std::string recognition_language(AppState& state) {
    std::string language = state.settings.with([](const Settings& s) { return s.language; });
    if (!language.empty()) {
        return language;
    }
    // With an empty setting and a cached default of "de-DE", the result is "de-DE".
    auto bootstrap = state.bootstrap.get();
    if (bootstrap && !bootstrap->default_language.empty()) {
        return bootstrap->default_language;
    }
    return "en-US";
}

} // namespace dictation
