#pragma once

#include "base/error.hpp"
#include "base/json.hpp"
#include "platform/bar_styles.hpp"
#include "platform/foreground.hpp"
#include "state/engine.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace shell {
class App;
class Window;
} // namespace shell

// The dictation bar: a small borderless window above all others that never takes the keyboard focus,
// except while its note-template picker is open.
namespace overlay {

inline constexpr const char* BAR_LABEL = "overlay";
inline constexpr double BAR_WIDTH = 830;
inline constexpr double BAR_HEIGHT = 132;
inline constexpr double PICKER_HEIGHT = 440;

// Process-wide because the keyboard hook thread reads it for every Escape, without the App.
extern std::atomic<bool> PICKER_OPEN;

// The bar window, created (hidden) when it does not exist. Fails with "creating the dictation bar".
// Any thread.
[[nodiscard]] base::Result<std::shared_ptr<shell::Window>> bar_window(shell::App& app);

// The page's picker opened or closed: records it and posts the resize and the focus hand-over to the
// main thread. Fails only when the bar cannot be created.
[[nodiscard]] base::Result<void> set_picker_open(dictation::Engine& engine, bool open);

// Main thread: the picker's height and the focus hand-over.
void apply_picker(dictation::Engine& engine, const std::shared_ptr<shell::Window>& window, bool open);

// Main thread: sets the height in logical pixels, keeping the bottom edge in place. Failures leave the
// bar as it is.
void resize_bar(shell::Window& window, double height);

// Main thread: remembers the window in front, then gives the bar the focus.
void focus_bar(dictation::Engine& engine, shell::Window& window);

// Marks the picker closed and posts the hiding to the main thread; nothing without a bar. Any thread.
void hide_bar(dictation::Engine& engine);

// The most visible parts the page may report: its bubble, its pill and its menu, with room to spare.
inline constexpr std::size_t MAX_SHAPE_PARTS = 8;

// The page's visible parts: a list of at most MAX_SHAPE_PARTS lists [x, y, width, height, radius] of
// logical pixels, each part inside the bar at its largest and its radius at most half its shorter side.
// Fails on anything else, saying what is wrong.
[[nodiscard]] base::Result<std::vector<platform::ShapePart>> read_bar_shape(const base::json::Node& node);

// Shapes the bar to the page's visible parts, so that the clicks beside them reach the window below
// and, where the desktop cannot draw transparency, nothing else is drawn. Nothing without a bar; other
// failures leave the shape as it was. Main thread.
void set_bar_shape(dictation::Engine& engine, const std::vector<platform::ShapePart>& parts);

// Tells the keyboard hook, when one is running, whether Escape is ours now: while a dictation is on the
// air or starting, or the picker is open. Only then does X11 grab it, so that during a copy offer or a
// failure shown on the bar every Escape reaches the application untouched. Call it after each change of
// those (any thread): the answer is read anew under one lock, so the last call tells the truth.
void update_escape(dictation::Engine& engine);

// The window the picker's focus goes back to (tests).
std::optional<platform::WindowHandle> picker_previous_focus();

} // namespace overlay
