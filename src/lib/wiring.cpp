/*
 * Assembles what the program runs on before set-up starts. The platform services are provided
 * first, then the engine's record is managed, and last come the tray's actions, closures that lead
 * from a menu item to the engine or the updater. They hold plain references to both records, so
 * these must stay in place for as long as the tray can report an event.
 */
#include "lib/wiring.hpp"

#include "autostart/autostart.hpp"
#include "dictation/lifecycle.hpp"
#include "lib/managed_engine.hpp"
#include "lib/setup.hpp"
#include "lib/tray.hpp"
#include "platform/audio_host.hpp"
#include "platform/clipboard.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop_links.hpp"
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/keystroke.hpp"
#include "platform/services.hpp"
#include "platform/window_chrome.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"
#include "update/check.hpp"
#include "update/pending.hpp"
#include "webapp/actions.hpp"
#include "webapp/theme.hpp"

namespace lib {

void wire_engine(shell::App& app) {
    app.provide(platform::Services{
        .audio = platform::make_audio_host(),
        .desktop =
            {
                .clipboard = platform::make_clipboard(),
                .windows = platform::make_foreground(),
                .keystroke = platform::make_keystroke(),
                .focus = platform::make_focus_probe(),
            },
        .credentials = platform::make_credential_store(),
        .chrome = platform::make_window_chrome(),
        .links = platform::make_desktop_links(),
        .prompt = platform::make_permission_prompt(),
        .login_item = autostart::build_login_item(),
        // Made and installed by set-up, once the shortcut is armed.
        .keyboard_hook = platform::HookSlot(platform::make_keyboard_hook),
    });

    // Has to come before the look-up below, which needs the engine's record to exist.
    manage_engine(app);
    dictation::Engine& engine = app.state<dictation::Engine>();

    TrayActions tray;
    tray.start_dictation = [&engine] { dictation::start(engine, true); };
    tray.abort_dictation = [&engine] { dictation::abort(engine); };
    tray.open_webapp_or_settings = [&engine](std::optional<std::string> path) {
        // The name here is the coroutine from lib/setup.hpp, not the TrayActions member being
        // assigned.
        engine.app.runtime().spawn(open_webapp_or_settings(engine, std::move(path)),
                                   "opening the Orvane window");
    };
    update::Updates& updates = app.state<update::Updates>();
    tray.check_for_updates = [&updates] {
        updates.app.runtime().spawn(update::check_and_show(updates), "the update check");
    };
    tray.keep_update_item = [&updates](std::shared_ptr<TrayItem> item) {
        // The updater receives a plain function. The shared pointer captured in it keeps the item
        // alive for as long as that function exists.
        update::set_tray_item(updates.pending,
                              [item](std::string label) { item->set_label(std::move(label)); });
    };
    app.manage(std::make_shared<TrayActions>(std::move(tray)));
}

} // namespace lib
