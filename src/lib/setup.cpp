#include "lib/setup.hpp"

#include "account/account_config.hpp"
#include "autostart/autostart.hpp"
#include "base/log.hpp"
#include "dictation/lifecycle.hpp"
#include "dictation/readiness.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "hotkey/hook_procedure.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "lib/context.hpp"
#include "lib/hotkey_callbacks.hpp"
#include "lib/panic.hpp"
#include "lib/tray.hpp"
#include "overlay/bar_window.hpp"
#include "platform/keyboard_hook.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "ui/main_window.hpp"
#include "update/check.hpp"
#include "webapp/window.hpp"

#include <algorithm>

namespace lib {

namespace {

auto log() { return base::log::logger("orvane_desktop_lib"); }

void spawn(shell::App& app, base::Task<void> task, std::string what) {
    app.runtime().spawn(std::move(task), std::move(what));
}

} // namespace

bool started_at_login(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--background") != args.end();
}

base::Task<void> open_webapp_or_settings(dictation::Engine& engine, std::optional<std::string> path) {
    const bool opened = co_await webapp::open(engine, std::move(path));
    if (!opened) {
        ui::show_main(engine.app, "settings");
    }
}

base::Task<void> refresh_account_on_start(dictation::Engine& engine) {
    // Every failure is dropped; a record fetched for an account that was signed out meanwhile is not applied.
    static_cast<void>(co_await dictation::refresh_bootstrap(engine));
}

base::Result<void> setup(shell::App& app) {
    dictation::Engine& engine = app.state<dictation::Engine>();
    auto& state = engine.state;
    const std::vector<std::string> args = app.args();
    const bool at_login = started_at_login(args);

    // The start line, before every other line of the program's own targets.
    log()->info("Orvane {} starting{}", VERSION, at_login ? " (at login)" : "");
    // Panics are logged from here on.
    install_panic_hook();
    // The stored settings replace the defaults; nothing is saved.
    state.settings.set(dictation::load_settings());
    // The tray; an error here ends the start.
    if (auto built = build_tray(app); !built) {
        return built;
    }
    // Start at login as the settings and the login item say.
    autostart::sync(engine);
    // The hidden dictation bar; one that cannot be made now is made again when a dictation begins.
    static_cast<void>(overlay::bar_window(app));
    // The stored shortcut becomes the live one.
    const dictation::Hotkey shortcut =
        state.settings.with([](const dictation::Settings& s) { return s.hotkey; });
    hotkey::arm_shortcut(shortcut);
    hotkey::HOTKEY_DOWN.store(false);
    // The gesture tracker, before the hook can report a key.
    auto tracker =
        hotkey::build_tracker(shortcut.double_tap_ms, is_dictation_busy(engine), dispatch_gesture(engine));
    state.tracker.set(std::move(tracker));
    // The keyboard hook; without it the program runs on without a shortcut.
    auto hook = hotkey::install_keyboard_hook(on_hotkey_key(engine), on_escape_key(engine),
                                              engine.services.keyboard_hook.factory());
    if (hook) {
        // Kept with the services, so that whoever shows the bar can tell the hook that Escape is wanted.
        engine.services.keyboard_hook.install(std::move(*hook));
    } else {
        log()->error("could not install the global hotkey: {:#}", hook.error());
    }
    // The first screen, and the account refresh when an account is stored.
    const bool account =
        state.settings.with([](const dictation::Settings& s) { return s.account_email.has_value(); });
    const bool onboarded =
        state.settings.with([](const dictation::Settings& s) { return s.onboarding_complete; });
    if (at_login) {
        log()->info("started at login: staying in the tray");
        if (account) {
            spawn(app, refresh_account_on_start(engine), "the account refresh");
        }
    } else if (!account) {
        ui::show_main(app, "sign-in");
    } else if (onboarded) {
        spawn(app, open_webapp_or_settings(engine, std::nullopt), "opening the Orvane window");
        spawn(app, refresh_account_on_start(engine), "the account refresh");
    } else {
        ui::show_main(app, "onboarding");
        spawn(app, refresh_account_on_start(engine), "the account refresh");
    }
    // The chosen microphone, readied in the background.
    dictation::prepare_microphone(engine);
    // The update checker, which may install on launch unless started at login.
    spawn(app, update::watch(app.state<update::Updates>(), !at_login), "the update checker");
    // A latched dictation when the launch asks for one.
    if (std::find(args.begin(), args.end(), "--dictate") != args.end()) {
        dictation::start(engine, true);
    }
    return {};
}

} // namespace lib
