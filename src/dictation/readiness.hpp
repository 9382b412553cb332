#pragma once

#include "audio/capture.hpp"
#include "audio/channel.hpp"
#include "base/error.hpp"
#include "platform/audio_host.hpp"
#include "sounds/cue.hpp"
#include "state/engine.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// Getting the microphone ready before the gesture is known: a capture prepared while idle
// (AppState.prepared) and a microphone started on every key press and kept 1.6 s (AppState.warm).
namespace dictation {

// A microphone started on a key press, waiting for a dictation to take it. Dropping it drops the
// receiving end, which stops the capture now or as soon as `orvane-warm` delivers it.
struct WarmMicrophone {
    audio::Receiver<base::Result<audio::Capture>> result;
    std::optional<std::string> microphone_id;
    std::chrono::steady_clock::time_point deadline;
};

// On every press of the shortcut key, on the hook thread: starts the microphone on `orvane-warm` (with
// `orvane-warm-reaper` to drop it 1.6 s after the last press), or moves the deadline of the one there.
// Only takes locks and starts threads.
void warm_microphone(Engine& engine);

// The microphone for a starting dictation: the warm one (waiting up to 3 s for it), else the prepared
// one, else a fresh one. Blocks for as long as that takes (each device wait is bounded): call it on
// the blocking pool, never on an async worker.
[[nodiscard]] base::Result<audio::Capture> take_warm_capture(Engine& engine,
                                                             const std::optional<std::string>& microphone_id);

// Starts the prepared capture, or prepares and starts a fresh one when there is none or it will not
// start. Blocks as take_warm_capture does.
[[nodiscard]] base::Result<audio::Capture> open_capture(const std::shared_ptr<platform::AudioHost>& host,
                                                        std::optional<audio::PreparedCapture> prepared,
                                                        const std::optional<std::string>& microphone_id);

// Takes the prepared capture out of AppState.prepared; it is returned only when it was prepared for
// this id, and otherwise dropped (which releases its device).
std::optional<audio::PreparedCapture> take_prepared_capture(AppState& state,
                                                            const std::optional<std::string>& microphone_id);

// While nothing is running and onboarding is done, prepares the chosen microphone on `orvane-prepare`
// and parks it in AppState.prepared. Returns at once.
void prepare_microphone(Engine& engine);

// The engine's cues obey the `sounds` setting; the cue plays on its own thread.
void play_cue(Engine& engine, sounds::Cue cue);

} // namespace dictation
