#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The dictation bar as the road sees it: the status it shows, which step of which dictation owns it, and
// where it goes. Every start and every finish takes the bar by drawing the next value of
// AppState.generation; a step owns the bar while the value it drew is still the newest, and only the
// owner changes what the bar shows, so an older dictation never overwrites a newer one.
namespace dictation {

inline constexpr const char* LOG_TARGET = "orvane_desktop_lib::dictation";

enum class DictationStatus { Idle, Preparing, Listening, Paused, Processing, Pasted, Error };

// "idle", "preparing" ...
std::string_view status_name(DictationStatus status);

// The payload of "dictation://state".
struct StateEvent {
    DictationStatus status = DictationStatus::Idle;
    std::optional<std::string> message;

    // {"status", "message"}, the message left out when there is none.
    nlohmann::json to_json() const;
};

// Emits "dictation://state" to every window; a failure is ignored. Any thread.
void emit_state(Engine& engine, const StateEvent& event);

// Takes the bar for a start or a finish: the next value of AppState.generation, which is that step's id.
std::uint64_t take_bar(Engine& engine);

// True while `id` is the newest value drawn by take_bar: that step owns the bar.
bool owns_bar(const Engine& engine, std::uint64_t id);

// Runs `change` (a status emitted, the bar hidden, a text put on offer) only while `id` owns the bar, in
// one step with that test, so that no newer start or finish falls between them. True when it ran.
bool change_bar_if_current(Engine& engine, std::uint64_t id, const std::function<void()>& change);

// Hides the bar and emits "idle", without any test: for the step that has just taken the bar.
void hide_now(Engine& engine);

// Any thread: hides the bar with "idle" on the main thread while `id` still owns the bar.
void hide_bar_if_current(Engine& engine, std::uint64_t id);

// The error cue and "error" with the message for the failure limit, then hidden if still the owner; only
// a warning when a newer dictation has the bar. `offer` goes on offer for the bar's copy button with the
// error, and only with it.
base::Task<void>
show_failure(Engine& engine, std::string message, std::uint64_t id, std::optional<std::string> offer);
base::Task<void> show_failure(Engine& engine, std::string message, std::uint64_t id);

// A start that could not open its microphone: the error cue and "error" with the message, at once.
void show_start_failure(Engine& engine, std::string message);

// After a failed start's display: hides the bar with "idle" while `id` owns it and nothing is on the air.
void hide_failed_start(Engine& engine, std::uint64_t id);

// Shows the bar for a start: its size, centred on the monitor under the cursor (else the primary one)
// 96 logical pixels above its bottom, always on top, and Escape wanted. Window failures are ignored.
// Main thread.
void place_bar(Engine& engine);

// Where the bar goes at a start: the monitor that holds the cursor, else the primary one (none: the
// bar stays where it was), and the bar's logical position on it.
std::optional<shell::Monitor> bar_monitor(shell::App& app);
shell::LogicalPosition bar_position(const shell::Monitor& monitor);

} // namespace dictation
