#include "commands/window_commands.hpp"

#include "shell/app.hpp"
#include "ui/main_window.hpp"

namespace commands {

void show_main(shell::App& app, const std::optional<std::string>& route) { ui::show_main(app, route); }

void hide_main(shell::App& app) {
    if (auto main = app.window(std::string(ui::MAIN_LABEL))) {
        (void)main->hide();
    }
    ui::focus_if_visible(app, ui::WEBAPP_LABEL);
}

} // namespace commands
