#include "commands/window_commands.hpp"

#include "shell/app.hpp"
#include "ui/main_window.hpp"
#include "update/check.hpp"

namespace commands {

void show_main(update::Updates& updates, const std::optional<std::string>& route) {
    shell::App& app = updates.app;
    if (route == "update") {
        // An open page gets the route once a fresh check has ended, so it never shows a stale answer; a
        // window this call builds has nothing to show yet and gets it as soon as it listens.
        const bool open = app.window(std::string(ui::MAIN_LABEL)) != nullptr;
        ui::show_main(app, open ? std::nullopt : route);
        app.runtime().spawn(update::check_and_show(updates), "the update check");
        return;
    }
    ui::show_main(app, route);
}

void hide_main(shell::App& app) {
    if (auto main = app.window(std::string(ui::MAIN_LABEL))) {
        (void)main->hide();
    }
    ui::focus_if_visible(app, ui::WEBAPP_LABEL);
}

} // namespace commands
