#pragma once

#include "audio/capture_target.hpp"
#include "base/guarded.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace shell {
class App;
}
namespace stream {
struct LiveStream;
}

namespace dictation {

// Fifteen minutes at 16 kHz. Tested before a chunk is appended, so a capped recording may hold up to
// one chunk more.
inline constexpr std::size_t RECORDING_CAP = 14'400'000;

using Samples = std::vector<std::int16_t>;
// The whole dictation so far, 16 kHz mono, pre-roll first; shared by the sink and the finish task.
using Recording = std::shared_ptr<base::Guarded<Samples>>;

// What the capture's chunk sink owns for one dictation.
struct RecordingSink {
    shell::App* app = nullptr; // outlives every capture; the level goes to the bar through it
    std::shared_ptr<std::atomic<bool>> paused;
    Recording recording;
    std::shared_ptr<std::atomic<bool>> capped;
    std::shared_ptr<stream::LiveStream> live;
    // Called once, on the audio thread, when the recording reaches the cap: the lifecycle delivers this
    // dictation. It must not block.
    std::function<void()> at_cap;
};

// Every chunk while the sink is attached, on the audio thread: the level to the bar, the samples into
// the recording (up to the cap) and on to the live recognition.
void on_chunk(const RecordingSink& sink, audio::AudioChunk chunk);

// The pre-roll, before the first chunk, under the capture target's lock: into the recording and to the
// live recognition in one piece.
void flush_preroll(const Recording& recording,
                   const std::shared_ptr<stream::LiveStream>& live,
                   Samples preroll);

} // namespace dictation
