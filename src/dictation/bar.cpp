/*
 * Each start or finish draws a number from one counter under the bar lock. Later changes compare
 * their number with the counter under the same lock, so no newer draw can slip in between a test
 * and its change. Hiding is posted to the main thread and tested there when it runs, not when it
 * is asked for. A change runs with the lock held, so it should be short and must not take the bar
 * itself.
 */
#include "dictation/bar.hpp"

#include "base/durations.hpp"
#include "base/log.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/readiness.hpp"
#include "overlay/bar_window.hpp"
#include "sounds/cue.hpp"

#include <mutex>

namespace dictation {

std::string_view status_name(DictationStatus status) {
    switch (status) {
    case DictationStatus::Idle:
        return "idle";
    case DictationStatus::Preparing:
        return "preparing";
    case DictationStatus::Listening:
        return "listening";
    case DictationStatus::Paused:
        return "paused";
    case DictationStatus::Processing:
        return "processing";
    case DictationStatus::Pasted:
        return "pasted";
    case DictationStatus::Error:
        return "error";
    }
    // Reached only by a value outside the enumeration; the switch has a case for each named
    // status.
    return "idle";
}

nlohmann::json StateEvent::to_json() const {
    nlohmann::json out;
    out["status"] = status_name(status);
    if (message) {
        out["message"] = *message;
    }
    return out;
}

void emit_state(Engine& engine, const StateEvent& event) {
    (void)engine.app.emit("dictation://state", event.to_json());
}

// fetch_add returns the value before the addition, hence the + 1: with the counter at 4 the caller
// gets 5, and owns_bar is then true for 5 and false for 4.
std::uint64_t take_bar(Engine& engine) {
    std::lock_guard lock(engine.state.bar);
    return engine.state.generation.fetch_add(1) + 1;
}

// Reads without the bar lock, so the answer may be outdated as soon as it is returned. That is
// enough for a log line or a cue; a change to the bar goes through change_bar_if_current.
bool owns_bar(const Engine& engine, std::uint64_t id) { return engine.state.generation.load() == id; }

bool change_bar_if_current(Engine& engine, std::uint64_t id, const std::function<void()>& change) {
    std::lock_guard lock(engine.state.bar);
    if (!owns_bar(engine, id)) {
        return false;
    }
    change();
    return true;
}

void hide_now(Engine& engine) {
    overlay::hide_bar(engine);
    emit_state(engine, {DictationStatus::Idle, std::nullopt});
}

void hide_bar_if_current(Engine& engine, std::uint64_t id) {
    engine.app.post_main(
        [&engine, id] { change_bar_if_current(engine, id, [&engine] { hide_now(engine); }); });
}

// The message and the offer are taken by value because the task lives on through the wait below;
// the engine is a reference and has to outlive it.
base::Task<void>
show_failure(Engine& engine, std::string message, std::uint64_t id, std::optional<std::string> offer) {
    // The lambda runs before this call returns, so capturing by reference is sound, and the
    // strings are moved from only when the bar is still owned.
    const bool shown = change_bar_if_current(engine, id, [&] {
        if (offer) {
            engine.state.last_text.set(std::move(*offer));
        }
        play_cue(engine, sounds::Cue::Error);
        emit_state(engine, {DictationStatus::Error, std::move(message)});
    });
    if (!shown) {
        base::log::logger(LOG_TARGET)->warn("a newer dictation has the bar; this failure is not shown on it");
        co_return;
    }
    // The lock is not held during the wait. A newer start may take the bar meanwhile, which is why
    // the hiding tests the id again.
    co_await base::sleep_for(base::durations().failure_shown);
    hide_bar_if_current(engine, id);
}

base::Task<void> show_failure(Engine& engine, std::string message, std::uint64_t id) {
    return show_failure(engine, std::move(message), id, std::nullopt);
}

void show_start_failure(Engine& engine, std::string message) {
    // No ownership test here: until the start task clears AppState.starting no other start is accepted,
    // so no newer dictation can be showing on the bar. A finish that came meanwhile only hid it, and the
    // user is still told why the dictation did not begin. The hiding 6 s later does test, since a new
    // start may have taken the bar by then.
    play_cue(engine, sounds::Cue::Error);
    emit_state(engine, {DictationStatus::Error, std::move(message)});
}

void hide_failed_start(Engine& engine, std::uint64_t id) {
    // This test is made outside the bar lock. A start that comes right after it draws a new
    // number, and the ownership test below then leaves the bar alone.
    const bool idle =
        engine.state.active.with([](const std::shared_ptr<ActiveDictation>& a) { return a == nullptr; });
    if (idle) {
        change_bar_if_current(engine, id, [&engine] { hide_now(engine); });
    }
}

void place_bar(Engine& engine) {
    auto window = overlay::bar_window(engine.app);
    if (!window) {
        return;
    }
    // The window goes back to the plain bar size next, so a picker left open no longer counts as
    // open.
    overlay::PICKER_OPEN.exchange(false);
    (void)(*window)->set_size({overlay::BAR_WIDTH, overlay::BAR_HEIGHT});
    if (auto monitor = bar_monitor(engine.app)) {
        (void)(*window)->set_position(bar_position(*monitor));
    }
    if ((*window)->show()) {
        (void)(*window)->set_always_on_top(true);
        overlay::update_escape(engine);
    }
}

std::optional<shell::Monitor> bar_monitor(shell::App& app) {
    if (auto cursor = app.cursor_position()) {
        for (const auto& monitor : app.monitors()) {
            const std::int64_t left = monitor.position.x;
            const std::int64_t top = monitor.position.y;
            // The right and bottom edges are exclusive: with two 1920 wide monitors side by side,
            // x = 1920 belongs to the second one alone. The sums are 64-bit, so position plus size
            // cannot overflow.
            if (cursor->x >= left && cursor->x < left + std::int64_t{monitor.size.width} &&
                cursor->y >= top && cursor->y < top + std::int64_t{monitor.size.height}) {
                return monitor;
            }
        }
    }
    return app.primary_monitor();
}

shell::LogicalPosition bar_position(const shell::Monitor& monitor) {
    // Monitor values are physical pixels and the result is logical, so each is divided by the
    // scale first. A 2880 x 1800 monitor at 0,0 with scale 1.5 counts as 1920 x 1200, which puts
    // the bar's top at 1104 minus its height.
    const double s = monitor.scale_factor;
    return {monitor.position.x / s + (monitor.size.width / s - overlay::BAR_WIDTH) * 0.5,
            monitor.position.y / s + monitor.size.height / s - overlay::BAR_HEIGHT - 96};
}

} // namespace dictation
