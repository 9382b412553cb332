/*
 * Moves the light or dark choice between the theme setting, the site's view, the strip, the main
 * page and the window's own paint. A changed setting goes into the site as a script; what the site
 * then reports comes back, is kept in REPORTED_THEME and is passed on from there. The paint reads
 * that store before the setting, so a report has to be stored before painting.
 */
#include "webapp/theme.hpp"

#include "base/log.hpp"
#include "platform/window_chrome.hpp"
#include "state/engine.hpp"
#include "theme/reported_theme.hpp"
#include "ui/main_window.hpp"
#include "webapp/window.hpp"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace webapp {

namespace {

auto log() { return base::log::logger("orvane_desktop_lib::webapp"); }

dictation::Theme theme_setting(dictation::Engine& engine) {
    return engine.state.settings.with([](const dictation::Settings& s) { return s.theme; });
}

bool has_view(const shell::Window& window, std::string_view label) {
    const auto views = window.view_labels();
    return std::find(views.begin(), views.end(), label) != views.end();
}

} // namespace

void apply_theme_setting(dictation::Engine& engine) {
    if (auto window = engine.app.window(std::string(LABEL)); window && has_view(*window, SITE_LABEL)) {
        if (auto base = base_address(engine)) {
            (void)window->eval(
                site_theme_script(theme_setting(engine), true, origin_of(boost::urls::url_view(*base))),
                std::string(SITE_LABEL));
        }
        // The stored report is left alone on this path: it stands until the site sends its next
        // one.
        return;
    }
    REPORTED_THEME.set(std::nullopt);
    if (auto main = engine.app.window(std::string(ui::MAIN_LABEL))) {
        (void)main->eval("window.__orvaneTheme && window.__orvaneTheme(null);");
    }
}

void site_theme_reported(dictation::Engine& engine, std::string_view name) {
    REPORTED_THEME.set(std::string(name));
    // The name goes between the quotes as it is, so it has to be one of the two plain words.
    const std::string script = fmt::format("window.__orvaneTheme && window.__orvaneTheme('{}');", name);
    auto window = engine.app.window(std::string(LABEL));
    if (window && has_view(*window, STRIP_LABEL)) {
        (void)window->eval(script, std::string(STRIP_LABEL));
    }
    if (auto main = engine.app.window(std::string(ui::MAIN_LABEL))) {
        (void)main->eval(script);
    }
    if (window) {
        paint_background(engine, *window);
    }
}

void paint_background(dictation::Engine& engine, shell::Window& window) {
    bool light = false;
    if (auto reported = REPORTED_THEME.get()) {
        // A reported name other than "light" paints dark.
        light = *reported == "light";
    } else {
        switch (theme_setting(engine)) {
        case dictation::Theme::Dark:
            break;
        case dictation::Theme::Light:
            light = true;
            break;
        case dictation::Theme::System: {
            auto system = window.theme();
            light = system && *system == "light";
            break;
        }
        }
    }
    if (auto painted = window.set_background_color(light ? LIGHT_BACKGROUND : DARK_BACKGROUND); !painted) {
        log()->warn("could not paint the title bar: {:#}", painted.error());
    }
    // A zero handle becomes an error here, so both failures share one warning and paint is not
    // called with zero.
    auto handle = window.native_handle().and_then([](std::uintptr_t h) -> base::Result<std::uintptr_t> {
        if (h == 0) {
            return base::fail("the window has no native handle");
        }
        return h;
    });
    if (!handle) {
        log()->warn("could not find the window to paint its border: {:#}", handle.error());
        return;
    }
    // The border matches the background: 0x241C17 is blue 0x24, green 0x1C, red 0x17, that is 36,
    // 28, 23, the channels of DARK_BACKGROUND in reverse.
    engine.services.chrome->paint(*handle, light, light ? LIGHT_BORDER : DARK_BORDER);
}

} // namespace webapp
