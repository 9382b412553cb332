#include "account/account_config.hpp"

#include "api/bootstrap.hpp"
#include "account/access_token.hpp"
#include "account/account_preferences.hpp"
#include "state/app_state.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "keys/key_table.hpp"
#include "hotkey/shortcut.hpp"

#include <memory>
#include <optional>

namespace dictation {

namespace {

AccountHooks hooks_of(shell::App& app) {
    if (auto* hooks = app.try_state<AccountHooks>()) {
        return *hooks;
    }
    return {};
}

bool apply(shell::App& app, api::Bootstrap record, std::optional<std::uint64_t> epoch) {
    auto& state = app.state<AppState>();
    auto current = [&] { return !epoch || state.account_epoch.load() == *epoch; };
    if (!current()) {
        return false;
    }
    if (record.desktop_preferences.any()) {
        bool changed = false;
        Hotkey hotkey;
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
            apply_theme_setting(app);
        }
    }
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
    (void)app.emit("dictation://bar", nullptr);
    return true;
}

} // namespace

void apply_theme_setting(shell::App& app) {
    if (const AccountHooks hooks = hooks_of(app); hooks.apply_theme_setting) {
        hooks.apply_theme_setting(app);
    }
}

void clear_site(shell::App& app) {
    if (const AccountHooks hooks = hooks_of(app); hooks.clear_site) {
        hooks.clear_site(app);
    }
}

void apply_bootstrap(shell::App& app, api::Bootstrap record) { apply(app, std::move(record), std::nullopt); }

bool apply_bootstrap_if_current(shell::App& app, api::Bootstrap record, std::uint64_t epoch) {
    return apply(app, std::move(record), epoch);
}

base::Task<base::Result<std::optional<api::Bootstrap>>> refresh_bootstrap(shell::App& app) {
    auto service = co_await account_client(app);
    if (!service) {
        co_return std::nullopt;
    }
    auto record = co_await api::fetch_bootstrap(service->client, std::move(service->token));
    if (!record) {
        co_return base::fail(std::move(record.error()));
    }
    if (!apply_bootstrap_if_current(app, *record, service->epoch)) {
        co_return std::nullopt; // fetched for an account that is gone
    }
    co_return std::move(*record);
}

} // namespace dictation
