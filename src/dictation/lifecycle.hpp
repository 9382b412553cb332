#pragma once

#include "hotkey/gesture_tracker.hpp"
#include "state/engine.hpp"

#include <cstdint>

// The dictation state machine: gestures, Escape and the shell's commands start and finish dictations
// here, on the main thread (the start task's early-release finish aside).
namespace dictation {

// What the bar says to a start while an update installs.
inline constexpr const char* UPDATE_INSTALLING =
    "Orvane is installing an update. Dictate again once it has restarted.";

// Main thread.
void on_gesture(Engine& engine, hotkey::Gesture gesture);
void start(Engine& engine, bool latched);
void finish(Engine& engine, bool deliver);
void set_paused(Engine& engine, bool paused);
void abort(Engine& engine);

// Hook thread: true when Escape is to be swallowed (it then discards the dictation or the start).
bool on_escape(Engine& engine);

// Posted by on_escape.
void discard_on_main(Engine& engine);

// Posted when the recording sink reaches its cap: finishes with deliver, but only while the dictation
// `id` is still on the air.
void deliver_on_main(Engine& engine, std::uint64_t id);

} // namespace dictation
