#pragma once

#include "audio/capture.hpp"
#include "base/runtime.hpp"
#include "dictation/paste_turn.hpp"
#include "dictation/recording_sink.hpp"
#include "state/dictation_start.hpp"
#include "state/dictation_text.hpp"
#include "state/engine.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace stream {
struct LiveStream;
}

namespace dictation {

// What finish moves into the finish task.
struct FinishInputs {
    std::shared_ptr<PasteTurnReceiver> previous_turn; // the dictation delivered before this one; may be empty
    PasteTurnSender own_turn;
    audio::Capture capture;
    Engine* engine = nullptr; // outlives the run time
    Recording recording;
    std::shared_ptr<stream::LiveStream> live;
    // The dictation as it started, carried on to the delivery and the history.
    DictationStart dictation;
    // The finish's own draw of AppState.generation (take_bar): the finish task changes the bar only
    // while it owns it.
    std::uint64_t bar_owner = 0;
    // Held until the delivery and the history upload are over, so that the update's restart waits.
    std::shared_ptr<const FinishingWork> work;
};

// Flush, stop, the final text (live, or uploaded for transcription; a latched one laid out under its
// template), then the delivery. Spawned by finish; releases its own turn exactly once on every way out.
base::Task<void> finish_task(FinishInputs inputs);

} // namespace dictation
