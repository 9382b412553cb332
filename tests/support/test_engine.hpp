#pragma once

#include "secrets/stored_session.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"

#include <memory>

namespace test {

// The engine's record as the wiring builds it, over a test's App (its services and run time) and its
// state. Without a theme push or a site to clear: a test that watches them sets its own.
inline dictation::Engine make_engine(shell::App& app, dictation::AppState& state) {
    return dictation::Engine{
        .app = app,
        .state = state,
        .services = app.services(),
        .sessions = std::make_shared<secrets::SessionStore>(app.services().credentials.shared(),
                                                            app.runtime().blocking()),
        .apply_theme_setting = {},
        .clear_site = {},
    };
}

} // namespace test
