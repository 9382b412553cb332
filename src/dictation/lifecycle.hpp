#pragma once

#include "audio/capture.hpp"
#include "base/runtime.hpp"
#include "dictation/recording_sink.hpp"
#include "state/dictation_start.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "platform/foreground.hpp"
#include "shell/app.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace stream {
struct LiveStream;
}

// The dictation state machine: gestures, Escape and the shell's commands start and finish dictations
// here, on the main thread (the start task's early-release finish aside). Every operation needs the
// App to manage dictation::AppState.
namespace dictation {

inline constexpr const char* LOG_TARGET = "orvane_desktop_lib::dictation";
// What the bar says to a start while an update installs.
inline constexpr const char* UPDATE_INSTALLING =
    "Orvane is installing an update. Dictate again once it has restarted.";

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

// The dictation on the air, in AppState.active.
struct ActiveDictation {
    audio::Capture capture; // dropping it stops the microphone
    Recording recording;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<stream::LiveStream> live;
    platform::WindowHandle target = 0; // the window in front when the start began
    bool latched = false;
    DictationStart dictation;
};

// Where the bar goes at a start: the monitor that holds the cursor, else the primary one (none: the
// bar stays where it was), and the bar's logical position on it.
std::optional<shell::Monitor> bar_monitor(shell::App& app);
shell::LogicalPosition bar_position(const shell::Monitor& monitor);

// Main thread.
void on_gesture(shell::App& app, hotkey::Gesture gesture);
void start(shell::App& app, bool latched);
void finish(shell::App& app, bool deliver);
void set_paused(shell::App& app, bool paused);
void abort(shell::App& app);

// Hook thread: true when Escape is to be swallowed (it then discards the dictation or the start).
bool on_escape(shell::App& app);

// Posted by on_escape.
void discard_on_main(shell::App& app);

// Posted by the recording sink at its cap: finishes with deliver, but only while the dictation `id` is
// still on the air.
void deliver_on_main(shell::App& app, std::uint64_t id);

// Any thread: hides the bar with "idle" on the main thread while `id` still owns the bar.
void hide_bar_if_current(shell::App& app, std::uint64_t id);

// The error cue and "error" with the message for the failure limit, then hidden if still current; only
// a warning when a newer dictation has the bar. `offer` goes on offer for the bar's copy button with the
// error, and only with it.
base::Task<void>
show_failure(shell::App& app, std::string message, std::uint64_t id, std::optional<std::string> offer);
base::Task<void> show_failure(shell::App& app, std::string message, std::uint64_t id);

void emit_state(shell::App& app, const StateEvent& event);

// True while `id` owns the bar.
bool is_current(shell::App& app, std::uint64_t id);

// The id of a new owner of the bar, for a start or a finish: AppState.generation incremented.
std::uint64_t take_bar(shell::App& app);

// Runs `change` (a status emitted, the bar hidden, a text put on offer) only while `id` owns the bar, in
// one step with that test, so that an older dictation never changes a newer one's bar. True when it ran.
bool change_bar_if_current(shell::App& app, std::uint64_t id, const std::function<void()>& change);

} // namespace dictation
