/*
 * Puts the program's icon and menu in the tray and turns clicks on them into actions. Building the
 * tray registers two callbacks; a menu choice arrives as an id, which is matched to a route of the
 * main window, to a function in the TrayActions record, or to both. That record is looked up in
 * the App's state at each event, and a function left unbound is skipped. It still has to be
 * managed before the tray is built, because the "update" item is handed over during the build.
 */
#include "lib/tray.hpp"

#include "base/log.hpp"
#include "lib/tray_artwork.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "ui/main_window.hpp"

namespace lib {

namespace {

std::shared_ptr<spdlog::logger> log() {
    static auto logger = base::log::logger("orvane_desktop_lib");
    return logger;
}

// The "update" item of the tray, relabelled by the updater from its task.
class UpdateItem final : public TrayItem {
  public:
    explicit UpdateItem(std::shared_ptr<shell::Tray> tray) : tray_(std::move(tray)) {}
    void set_label(std::string label) override {
        // This id has to match the row in TRAY_MENU.
        static_cast<void>(tray_->set_label("update", std::move(label)));
    }

  private:
    // Shared, so that the tray stays alive for as long as someone keeps this item.
    std::shared_ptr<shell::Tray> tray_;
};

// Without a managed record this gives one whose members are all empty, so callers test the member
// they want and need no check for the record itself.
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

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
    if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
        event.state == shell::ButtonState::Up) {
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
    // The empty id of the separators matches no branch, so it is ignored like an unknown one.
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

base::Result<void> build_tray(shell::App& app) {
    shell::TraySpec plan;
    plan.id = TRAY_ID;
    plan.tooltip = TRAY_TOOLTIP;
    plan.icon_png = tray_artwork();
    for (const auto& entry : TRAY_MENU) {
        plan.menu.push_back({std::string(entry.id), std::string(entry.label)});
    }
    // Both callbacks hold the App by reference, so it has to outlive the tray.
    plan.on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    plan.on_icon_event = [&app](const shell::TrayIconEvent& event) { on_tray_icon_event(app, event); };
    auto tray = app.create_tray(std::move(plan));
    if (!tray) {
        return base::fail(std::move(tray.error()));
    }
    // Only a failed creation ends the build. An icon that does not load, or a missing notification
    // area, is logged and the tray is kept.
    if (auto error = (*tray)->icon_error()) {
        log()->error("could not load the tray icon, falling back: {}", *error);
    }
    if (!(*tray)->has_notification_area()) {
        log()->warn("the desktop has no notification area: Orvane runs on without its tray icon");
    }
    if (const auto& keep = actions(app).keep_update_item) {
        keep(std::make_shared<UpdateItem>(*tray));
    }
    return {};
}

} // namespace lib
