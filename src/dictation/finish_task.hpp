#pragma once

#include "audio/capture.hpp"
#include "base/runtime.hpp"
#include "dictation/lifecycle.hpp"
#include "dictation/paste_turn.hpp"
#include "dictation/recording_sink.hpp"
#include "state/dictation_text.hpp"
#include "platform/foreground.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace shell {
class App;
}
namespace stream {
struct LiveStream;
}

namespace dictation {

// What finish moves into the finish task.
struct FinishInputs {
    std::shared_ptr<PasteTurnReceiver> previous_turn; // the dictation delivered before this one; may be empty
    PasteTurnSender own_turn;
    audio::Capture capture;
    shell::App* app = nullptr; // outlives the run time
    Recording recording;
    std::shared_ptr<stream::LiveStream> live;
    DictationStart dictation;
    // The finish's own id, taken from AppState.generation: the finish task changes the bar only while
    // it is still the newest start's or finish's.
    std::uint64_t finish_id = 0;
    platform::WindowHandle target = 0;
    bool latched = false;
};

// Flush, stop, the final text (live, or uploaded for transcription; a latched one laid out under its
// template), then the delivery. Spawned by finish; releases its own turn exactly once on every way out.
base::Task<void> finish_task(FinishInputs inputs);

} // namespace dictation
