#pragma once

#include "update/pending.hpp"

#include <optional>
#include <string>

namespace shell {
class App;
}

// The main page's window commands. Main thread; they never fail.
namespace commands {

// The route "update" (the update view's "Check again") is sent once a fresh check has ended, so that the
// view never shows an earlier check's outcome as new.
void show_main(update::Updates& updates, const std::optional<std::string>& route);
// Hides the main window when it exists, then focuses the web-application window when it is visible.
void hide_main(shell::App& app);

} // namespace commands
