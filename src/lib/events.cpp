#include "lib/events.hpp"

#include "dictation/lifecycle.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"
#include "ui/main_window.hpp"

namespace lib {

void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) {
        return;
    }
    const std::string label = window.label();
    if (label == ui::MAIN_LABEL) {
        event.prevent_close();
        static_cast<void>(window.hide()); // a failed hide leaves the window as it was
        ui::focus_if_visible(app, ui::WEBAPP_LABEL);
    } else if (label == ui::WEBAPP_LABEL) {
        event.prevent_close();
        static_cast<void>(window.hide());
        ui::focus_remaining_window(app);
    }
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
    if (event.kind != shell::RunEvent::Kind::ExitRequested) {
        return;
    }
    if (!event.code) {
        // Raised when the last window is gone: the program lives on in the tray.
        event.prevent_exit();
        return;
    }
    dictation::abort(app.state<dictation::Engine>());
}

} // namespace lib
