#pragma once

#include "audio/capture.hpp"
#include "dictation/recording_sink.hpp"
#include "state/dictation_start.hpp"

#include <atomic>
#include <memory>

namespace stream {
struct LiveStream;
}

namespace dictation {

// The dictation on the air, in AppState.active: put there by the start task, taken out by the finish.
struct ActiveDictation {
    audio::Capture capture; // dropping it stops the microphone
    Recording recording;
    std::shared_ptr<std::atomic<bool>> paused;
    std::shared_ptr<stream::LiveStream> live;
    DictationStart dictation;
};

} // namespace dictation
