#include "lib/tray.hpp"

#include "dictation/state/app_state.hpp"
#include "shell/app.hpp"
#include "ui/main_window.hpp"

namespace lib {

namespace {

const TrayActions& actions(shell::App& app) {
    if (const auto* bound = app.try_state<TrayActions>()) {
        return *bound;
    }
    static const TrayActions none;
    return none;
}

void open_webapp_or_settings(shell::App& app, std::optional<std::string> path) {
    if (const auto& open = actions(app).open_webapp_or_settings) {
        open(std::move(path));
    }
}

} // namespace

void on_tray_icon_event(shell::App& app, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
        event.state == ButtonState::Up) {
        open_from_tray(app);
    }
}

void on_tray_menu_event(shell::App& app, std::string_view id) { on_menu_event(app, id); }

void open_from_tray(shell::App& app) {
    auto& settings = app.state<dictation::AppState>().settings;
    bool signed_in = settings.with([](const dictation::Settings& s) { return s.account_email.has_value(); });
    bool onboarded = settings.with([](const dictation::Settings& s) { return s.onboarding_complete; });
    if (!signed_in || !onboarded) {
        ui::show_main(app); // the page picks its own view
        return;
    }
    open_webapp_or_settings(app, std::nullopt);
}

void on_menu_event(shell::App& app, std::string_view id) {
    const auto& bound = actions(app);
    if (id == "dictate") {
        if (bound.start_dictation) {
            bound.start_dictation();
        }
    } else if (id == "open") {
        open_webapp_or_settings(app, std::nullopt);
    } else if (id == "settings") {
        ui::show_main(app, "settings");
    } else if (id == "history") {
        open_webapp_or_settings(app, "/dictations");
    } else if (id == "permissions") {
        ui::show_main(app, "onboarding");
    } else if (id == "update") {
        ui::show_main(app, "update");
        if (bound.check_for_updates) {
            bound.check_for_updates();
        }
    } else if (id == "quit") {
        // Nothing of a dictation in progress is pasted or kept.
        if (bound.abort_dictation) {
            bound.abort_dictation();
        }
        app.exit(0);
    }
}

} // namespace lib
