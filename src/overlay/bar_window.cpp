/*
 * Runs the dictation bar's window: makes it hidden on demand, enlarges and focuses it for the
 * template picker, clips it to the parts its page reports, and hides it. Opening, closing and
 * hiding first record the picker's state in PICKER_OPEN, then call update_escape, which reads that
 * flag, and then post the window work to the main thread. Opening the picker stores the front
 * window in previous_focus; closing takes it out and brings that window back to the front.
 */
#include "overlay/bar_window.hpp"

#include "base/log.hpp"
#include "platform/bar_styles.hpp"
#include "platform/keyboard_hook.hpp"
#include "shell/app.hpp"
#include "shell/local_origin.hpp"
#include "state/app_state.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <optional>

namespace overlay {

std::atomic<bool> PICKER_OPEN{false};

namespace {

const std::string LOG_TARGET = "orvane_desktop_lib::overlay";

// Process-wide beside PICKER_OPEN: the picker's open and close come through different commands.
std::mutex previous_focus_mutex;
std::optional<platform::WindowHandle> previous_focus;

// Process-wide beside PICKER_OPEN: the wish is read and told to the hook in one step, whichever thread
// changed what it depends on.
std::mutex escape_mutex;

shell::WindowSpec bar_spec() {
    shell::WindowSpec plan;
    plan.label = BAR_LABEL;
    plan.title = "Orvane Dictation";
    plan.inner_size = {BAR_WIDTH, BAR_HEIGHT};
    plan.resizable = false;
    plan.visible = false;
    plan.transparent = true;
    plan.decorations = false;
    plan.always_on_top = true;
    plan.focused = false;
    plan.focusable = false; // a click on the bar leaves the focus where the user dictates
    plan.skip_taskbar = true;
    plan.shadow = false;
    shell::ViewSpec view;
    view.label = BAR_LABEL;
    view.url = "overlay.html";
    view.on_navigation = shell::only_our_pages(BAR_LABEL);
    view.accept_drops = false;
    view.transparent = true;
    view.focused = false;
    plan.views.push_back(std::move(view));
    return plan;
}

} // namespace

base::Result<std::shared_ptr<shell::Window>> bar_window(shell::App& app) {
    // The label identifies the bar, so later calls get the same window back instead of a second
    // one.
    if (auto existing = app.window(BAR_LABEL)) {
        return existing;
    }
    auto created = app.create_window(bar_spec());
    if (!created) {
        return base::fail(std::move(created.error()).context("creating the dictation bar"));
    }
    // Reached only for a window just made, so an existing bar does not get the styles again.
    // Without a native handle the bar is still returned, just without them.
    if (auto handle = (*created)->native_handle()) {
        platform::add_bar_styles(*handle);
    }
    return *created;
}

base::Result<void> set_picker_open(dictation::Engine& engine, bool open) {
    auto window = bar_window(engine.app);
    if (!window) {
        return base::fail(window.error());
    }
    base::log::logger(LOG_TARGET)->info("template picker {}", open ? "opened" : "closed");
    PICKER_OPEN.exchange(open);
    update_escape(engine);
    // The captured pointer keeps the window alive until the posted work has run. The engine is
    // held by reference and has to outlive that work.
    engine.app.post_main([&engine, window = *window, open] { apply_picker(engine, window, open); });
    return {};
}

void apply_picker(dictation::Engine& engine, const std::shared_ptr<shell::Window>& window, bool open) {
    if (open) {
        resize_bar(*window, PICKER_HEIGHT);
        focus_bar(engine, *window);
        return;
    }
    {
        std::lock_guard lock(previous_focus_mutex);
        // Taken out, not just read, so that a second close in a row finds nothing to bring to the
        // front.
        auto previous = std::exchange(previous_focus, std::nullopt);
        if (previous) {
            platform::bring_to_front(*engine.services.desktop.windows, *previous);
        }
    }
    (void)window->set_focusable(false);
    resize_bar(*window, BAR_HEIGHT);
}

void resize_bar(shell::Window& window, double height) {
    auto scale = window.scale_factor();
    auto position = window.outer_position();
    auto size = window.inner_size();
    if (!scale || !position || !size || *scale <= 0) {
        return;
    }
    // Position and size are read in physical pixels but set in logical ones, hence the divisions.
    // The top edge moves by the change in height: at scale 1.5, a bar 198 high with its top at 900
    // is 132 high at 600 in logical pixels, and growing it to 440 puts the top at 600 + 132 - 440
    // = 292. The bottom edge stays at 732.
    const double s = *scale;
    const double current = size->height / s;
    // Whole physical pixels seldom divide back exactly: at scale 1.1 a height of 132 is 145.2, and
    // 145 reads back as about 131.8. The tolerance treats that as the same height.
    if (std::abs(current - height) < 0.5) {
        return;
    }
    (void)window.set_size({BAR_WIDTH, height});
    (void)window.set_position({position->x / s, position->y / s + current - height});
}

void focus_bar(dictation::Engine& engine, shell::Window& window) {
    {
        // Has to be read before the bar takes the focus, or the bar itself could be remembered as
        // the window to return to.
        const platform::WindowHandle front = engine.services.desktop.windows->foreground_window();
        std::lock_guard lock(previous_focus_mutex);
        previous_focus = front;
    }
    // The bar takes the focus only while the picker is open, so that the user can type in its search.
    (void)window.set_focusable(true);
    (void)window.set_focus();
}

void hide_bar(dictation::Engine& engine) {
    // Looked up directly, since bar_window would create a bar merely to hide it.
    auto window = engine.app.window(BAR_LABEL);
    if (!window) {
        return;
    }
    // The old value is carried into the posted work, because the flag is already cleared when that
    // work runs.
    const bool picker_was_open = PICKER_OPEN.exchange(false);
    update_escape(engine);
    engine.app.post_main([window, picker_was_open] {
        // A hidden view gets no more frames from the web engine, so the bar's wave, timer and orb stop
        // drawing and its page's process sleeps until the next show.
        (void)window->hide();
        if (picker_was_open) {
            (void)window->set_focusable(false); // the picker took it along; the next bar must not
        }
    });
}

// Parts are checked in order and the first bad one rejects the whole list. An empty list is valid
// and gives no parts.
base::Result<std::vector<platform::ShapePart>> read_bar_shape(const base::json::Node& node) {
    if (node.kind != base::json::Node::Kind::Array) {
        return base::fail(base::json::invalid_type(node, "a list of parts"));
    }
    if (node.items().size() > MAX_SHAPE_PARTS) {
        return base::failf("{} parts, at most {} expected", node.items().size(), MAX_SHAPE_PARTS);
    }
    std::vector<platform::ShapePart> parts;
    for (const base::json::Node& item : node.items()) {
        if (item.kind != base::json::Node::Kind::Array || item.items().size() != 5) {
            return base::fail(base::json::invalid_value(item, "[x, y, width, height, radius]"));
        }
        std::array<double, 5> n{};
        for (std::size_t i = 0; i < n.size(); ++i) {
            auto value = base::json::f64(item.items()[i]);
            if (!value) {
                return base::fail(value.error());
            }
            // NaN needs the finite test: each comparison with it is false, so it would pass this
            // range check and the ones below.
            if (!std::isfinite(*value) || *value < 0) {
                return base::fail(
                    base::json::invalid_value(item.items()[i], "a number of pixels, 0 or more"));
            }
            n[i] = *value;
        }
        const platform::ShapePart part{n[0], n[1], n[2], n[3], n[4]};
        // The limit is the picker's height even while the bar is low. As negative numbers are
        // already refused, checking the right and bottom edges is enough: x 800 with width 40 ends
        // at 840, beyond 830, and fails.
        if (part.x + part.width > BAR_WIDTH || part.y + part.height > PICKER_HEIGHT) {
            return base::fail(base::json::invalid_value(
                item, fmt::format("a part inside {} x {}", BAR_WIDTH, PICKER_HEIGHT)));
        }
        // A part of 200 by 40 may have a radius of up to 20, which rounds its short sides into
        // half circles.
        if (part.radius > std::min(part.width, part.height) / 2) {
            return base::fail(base::json::invalid_value(item, "a radius of at most half the shorter side"));
        }
        parts.push_back(part);
    }
    return parts;
}

void set_bar_shape(dictation::Engine& engine, const std::vector<platform::ShapePart>& parts) {
    auto window = engine.app.window(BAR_LABEL);
    if (!window) {
        return;
    }
    auto handle = window->native_handle();
    auto scale = window->scale_factor();
    if (!handle || !scale || *scale <= 0) {
        return;
    }
    platform::shape_bar(*handle, platform::bar_region(parts, *scale));
}

void update_escape(dictation::Engine& engine) {
    // Having no hook is a normal state: set-up carries on without one when it cannot be installed.
    auto hook = engine.services.keyboard_hook.get();
    if (!hook) {
        return;
    }
    // Without the lock, one thread could read true, a second could read false and tell the hook,
    // and the first would then overwrite that with its outdated answer.
    std::lock_guard lock(escape_mutex);
    hook->set_escape_wanted(PICKER_OPEN.load() || dictation::is_busy(engine.state));
}

std::optional<platform::WindowHandle> picker_previous_focus() {
    std::lock_guard lock(previous_focus_mutex);
    return previous_focus;
}

} // namespace overlay
