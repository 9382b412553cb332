#include "lib/wiring.hpp"

#include "audio/microphones.hpp"
#include "commands/engine_calls.hpp"
#include "dictation/account/account_config.hpp"
#include "dictation/lifecycle.hpp"
#include "dictation/readiness.hpp"
#include "dictation/state/app_state.hpp"
#include "lib/setup.hpp"
#include "lib/tray.hpp"
#include "paste/paste.hpp"
#include "platform/audio_host.hpp"
#include "platform/clipboard.hpp"
#include "platform/credential_store.hpp"
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/keystroke.hpp"
#include "platform/window_chrome.hpp"
#include "secrets/stored_session.hpp"
#include "shell/app.hpp"
#include "sounds/cue.hpp"
#include "ui/main_window.hpp"
#include "webapp/actions.hpp"
#include "webapp/theme.hpp"
#include "update/check.hpp"
#include "update/pending.hpp"

namespace lib {

void wire_engine(shell::App& app) {
    auto host = platform::make_audio_host();
    app.manage(std::make_shared<dictation::AudioHostHandle>(dictation::AudioHostHandle{host}));
    app.manage(std::make_shared<paste::Platform>(
        paste::Platform{platform::make_clipboard(), platform::make_foreground(), platform::make_keystroke(),
                        platform::make_focus_probe()}));
    secrets::use_credential_store(app, platform::make_credential_store());

    app.manage(std::make_shared<dictation::ShellCalls>(
        dictation::ShellCalls{[](shell::App& a, const std::string& route) { ui::show_main(a, route); }}));

    app.manage(std::make_shared<webapp::ChromePainter>(webapp::ChromePainter{platform::paint_window_chrome}));

    dictation::AccountHooks hooks;
    // The account code sits below the web-application window and reaches it only through these two.
    hooks.clear_site = [](shell::App& a) { webapp::clear_site(a); };
    hooks.apply_theme_setting = [](shell::App& a) { webapp::apply_theme_setting(a); };
    app.manage(std::make_shared<dictation::AccountHooks>(std::move(hooks)));

    commands::EngineCalls calls;
    calls.list_microphones = [host] {
        std::vector<commands::InputDevice> out;
        for (const auto& device : audio::list_microphones(*host)) {
            out.push_back({device.id, device.name, device.is_default});
        }
        return out;
    };
    calls.probe_microphone = [host] { return audio::probe_microphone(*host); };
    calls.prepare_microphone = [&app] { dictation::prepare_microphone(app); };
    calls.play_start_cue = [host] { sounds::play_cue(host, sounds::Cue::Start); };
    calls.active_dictation = [&app]() -> std::optional<commands::ActiveFlags> {
        return app.state<dictation::AppState>().active.with(
            [](const std::shared_ptr<dictation::ActiveDictation>& active)
                -> std::optional<commands::ActiveFlags> {
                if (!active) {
                    return std::nullopt;
                }
                return commands::ActiveFlags{active->latched, active->paused && active->paused->load()};
            });
    };
    calls.set_paused = [&app](bool paused) { dictation::set_paused(app, paused); };
    calls.apply_theme_setting = [&app] { webapp::apply_theme_setting(app); };
    app.manage(std::make_shared<commands::EngineCalls>(std::move(calls)));

    TrayActions tray;
    tray.start_dictation = [&app] { dictation::start(app, true); };
    tray.abort_dictation = [&app] { dictation::abort(app); };
    tray.open_webapp_or_settings = [&app](std::optional<std::string> path) {
        app.runtime().spawn(open_webapp_or_settings(app, std::move(path)), "opening the Orvane window");
    };
    tray.check_for_updates = [&app] { app.runtime().spawn(update::check_and_show(app), "the update check"); };
    tray.keep_update_item = [&app](std::shared_ptr<TrayItem> item) {
        update::set_tray_item(app, [item](std::string label) { item->set_label(std::move(label)); });
    };
    app.manage(std::make_shared<TrayActions>(std::move(tray)));
}

} // namespace lib
