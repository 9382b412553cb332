#pragma once

#include "shell/app.hpp"
#include "shell/builder.hpp"

// What the program does with window and run events: closing the main or web-app window hides it, and
// the process ends only through an exit request that carries a code.
namespace lib {

// Main thread, for every event of every window.
void on_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// Main thread, for every run event.
void on_run_event(shell::App& app, shell::RunEvent& event);

} // namespace lib
