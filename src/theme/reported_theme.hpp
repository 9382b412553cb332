#pragma once

#include "base/guarded.hpp"
#include "state/settings.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace dictation {
struct AppState;
}

// The theme the service's site last reported, and the script forms of the theme setting that the pages
// and the site are given. The lowest layer of the web-application window: the main window reads it too.
namespace webapp {

// "dark" or "light" as the site last reported it, or nothing before its first report. Process-wide
// because it outlives the window (a window built after a sign-out is painted with it at once) and the
// main page's seed reads it. Lock order: this lock, then the settings lock, never the other way round.
extern base::Guarded<std::optional<std::string>> REPORTED_THEME;

// The JavaScript expression of the theme setting that evaluates to 'dark' or 'light'.
std::string theme_expression(dictation::Theme theme);

// The expression for the seeds of the strip and the main page: the reported theme in quotes when the
// site has reported one, else the setting's expression.
std::string seed_theme(dictation::AppState& state);

// The script that sets the site's stored theme ("dark" or "emerald", the site's light theme) and its
// root's "data-theme", in a document of `site_origin` ("http://host:port") only: the view may show any
// other page. Unforced, a theme the site already stored stays in force.
std::string site_theme_script(dictation::Theme theme, bool forced, std::string_view site_origin);

} // namespace webapp
