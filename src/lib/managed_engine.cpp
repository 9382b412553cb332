#include "lib/managed_engine.hpp"

#include "secrets/stored_session.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"
#include "update/pending.hpp"
#include "webapp/actions.hpp"
#include "webapp/theme.hpp"

#include <memory>

namespace lib {

void manage_engine(shell::App& app) {
    const platform::Services& services = app.services();
    auto engine = std::make_shared<dictation::Engine>(dictation::Engine{
        .app = app,
        .state = app.state<dictation::AppState>(),
        .services = services,
        .sessions =
            std::make_shared<secrets::SessionStore>(services.credentials.shared(), app.runtime().blocking()),
        .apply_theme_setting = {},
        .clear_site = {},
    });
    // The web-application window sits above every module the record is handed to.
    engine->apply_theme_setting = [&handed = *engine] { webapp::apply_theme_setting(handed); };
    engine->clear_site = [&app] { webapp::clear_site(app); };
    // The updater's record beside it, from the update state and the updater's settings set up before.
    app.manage(std::make_shared<update::Updates>(update::Updates{
        .app = app,
        .state = engine->state,
        .pending = app.state<update::Pending>(),
        .settings = app.try_state<update::UpdaterSettings>(),
    }));
    app.manage(std::move(engine));
}

} // namespace lib
