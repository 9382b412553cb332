#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
}

// The main window: the main page's sign-in, onboarding, settings and update views. It is built on the
// first `show_main` and then only shown and hidden for the life of the process.
namespace ui {

inline constexpr std::string_view MAIN_LABEL = "main";
// The web-application window, which takes the focus when the main window gives it up.
inline constexpr std::string_view WEBAPP_LABEL = "webapp";
inline constexpr std::string_view NAVIGATE_EVENT = "app://navigate";

// Builds the main window when it is missing, shows, unminimises and focuses it, and sends the route to
// the page. Callable from any thread: the work runs on the main thread in one step, so two calls never
// both build the window. A route for a page that does not listen for routes yet (it is still loading) is
// held and sent once it does (the newest route wins). A failed build is logged; the next call tries again.
void show_main(shell::App& app, std::optional<std::string> route = std::nullopt);

// After the web-application window was hidden: unless the main window is visible, focus the
// web-application window when it is visible. Main thread.
void focus_remaining_window(shell::App& app);

// Focuses the window when it exists and reports itself visible; otherwise, or when the focus fails,
// nothing happens.
void focus_if_visible(shell::App& app, std::string_view label);

// The main page's seed script. Its theme is the one the service's site reported ("dark" or "light"),
// which the page takes as an override of the account's theme, and null otherwise: a theme taken from
// the setting would override the account's own and pin a "system" theme to the colours at load.
std::string main_seed_from_report(const std::optional<std::string>& reported_theme);

} // namespace ui
