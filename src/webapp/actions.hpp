#pragma once

#include "base/guarded.hpp"
#include "base/runtime.hpp"
#include "secrets/session.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the strip and the site ask for by navigating to the program's request scheme, and the window
// actions, the width toggle and the sign-out that follow.
namespace webapp {

inline constexpr std::string_view REQUEST_SCHEME = "orvane-desktop";
inline constexpr double NARROW_WIDTH = 400;
inline constexpr double FULL_WIDTH = 1280;

// The logical inner width the window had before the width toggle last narrowed it. Process-wide: it
// outlives the window, and nothing stores it.
extern base::Guarded<std::optional<double>> REMEMBERED_WIDTH;

// The strip view's navigation handler (main thread): a request is handed to the main thread and
// cancelled; our own pages load; every other address is refused.
bool on_strip_navigation(shell::App& app, const shell::NavigationRequest& request);

// The site view's navigation handler (main thread), for the main frame and every frame in it. Requests
// count only when the main frame's document of `site_origin` makes them itself (no redirect, no frame)
// with the window's `report_key` (the query "key=..."), and are always cancelled; so is every address that
// is no web page (mailto: and tel: go to the desktop's handler). A new main-frame navigation that a
// document of another origin than the page's (a frame in it) started without the user's click is refused
// and logged. The site's sign-out page signs the program out, logged with who opened it, only when a
// document of `site_origin` started the navigation (no redirect, no history, not the program's load).
bool on_site_navigation(dictation::Engine& engine,
                        const std::string& site_origin,
                        const std::string& report_key,
                        const shell::NavigationRequest& request);

// Runs the action on the main thread soon, never inside the caller (a navigation callback).
void on_main(shell::App& app, std::function<void()> action);
void on_signed_out(dictation::Engine& engine);

// Main thread.
void strip_ask(shell::App& app, std::string_view path);
void minimize(shell::App& app);
void toggle_maximize(shell::App& app);
void close(shell::App& app);
void toggle_width(shell::App& app);
void signed_out(dictation::Engine& engine);

// Clears the site's browsing data of every kind, also with no window open in this run, forgets the
// permissions given to it, and destroys the window (not a close request). Any thread.
void clear_site(shell::App& app);

} // namespace webapp
