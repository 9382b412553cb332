/*
 * Builds the JavaScript text that carries the theme to the pages, from the setting or the site's
 * report. Dark and light become quoted literals, while System becomes a matchMedia query, so that
 * choice is made when the script runs in the page and not when the string is built.
 */
#include "theme/reported_theme.hpp"

#include "state/app_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace webapp {

base::Guarded<std::optional<std::string>> REPORTED_THEME;

std::string theme_expression(dictation::Theme theme) {
    switch (theme) {
    case dictation::Theme::Dark:
        return "'dark'";
    case dictation::Theme::Light:
        return "'light'";
    case dictation::Theme::System:
        break;
    }
    return "(matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light')";
}

std::string seed_theme(dictation::AppState& state) {
    return REPORTED_THEME.with([&](const std::optional<std::string>& reported) {
        const dictation::Theme theme =
            state.settings.with([](const dictation::Settings& s) { return s.theme; });
        return reported ? fmt::format("'{}'", *reported) : theme_expression(theme);
    });
}

std::string site_theme_script(dictation::Theme theme, bool forced, std::string_view site_origin) {
    std::string value;
    switch (theme) {
    case dictation::Theme::Dark:
        value = "'dark'";
        break;
    case dictation::Theme::Light:
        value = "'emerald'";
        break;
    case dictation::Theme::System:
        value = "(matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'emerald')";
        break;
    }
    // For Light this gives (localStorage.getItem('theme') || 'emerald'): the fallback counts only
    // when nothing is stored.
    if (!forced) {
        value = fmt::format("(localStorage.getItem('theme') || {})", value);
    }
    // Doubled braces are fmt's escape for single ones. dump() turns the origin into a quoted,
    // escaped string literal, and the catch keeps an error such as refused storage access inside
    // the script.
    return fmt::format(
        "(function () {{ try {{ if (location.origin !== {}) {{ return; }} var theme = {}; "
        "localStorage.setItem('theme', theme); if (document.documentElement) {{ "
        "document.documentElement.setAttribute('data-theme', theme); }} }} catch (e) {{}} }})();",
        nlohmann::json(std::string(site_origin)).dump(), value);
}

} // namespace webapp
