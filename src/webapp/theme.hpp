#pragma once

#include "shell/app.hpp"
#include "state/engine.hpp"

#include <cstdint>
#include <string_view>

// The web-application window's theme: the setting pushed into the site, the site's reports taken back
// to the strip, the main page and the window's own paint.
namespace webapp {

// The window's background, and its frame colour as a Windows colour value (0x00BBGGRR).
inline constexpr shell::Rgba DARK_BACKGROUND{23, 28, 36, 255};
inline constexpr shell::Rgba LIGHT_BACKGROUND{255, 255, 255, 255};
inline constexpr std::uint32_t DARK_BORDER = 0x241C17;
inline constexpr std::uint32_t LIGHT_BORDER = 0xFFFFFF;

// After the theme setting changed: forces the site to it when the site view exists (its report then
// re-themes the rest); otherwise forgets the last report and tells the main page to follow the account
// (null). Evaluation failures are ignored. Any thread.
void apply_theme_setting(dictation::Engine& engine);

// A report of the site ("dark" or "light"): remembered, told to the strip and the main page, and the
// window painted. Main thread (the site view's navigation handler).
void site_theme_reported(dictation::Engine& engine, std::string_view name);

// Paints the window's background and frame light or dark: by the site's last report, else by the
// setting (system: the window's own theme, dark when it cannot be read). Failures are logged.
void paint_background(dictation::Engine& engine, shell::Window& window);

} // namespace webapp
