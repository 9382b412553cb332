#pragma once

#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

namespace audio {

// 64 ms of 16 kHz audio.
inline constexpr std::size_t CHUNK_SAMPLES = 1'024;
// What a capture keeps before a dictation claims it: the newest 1.5 s.
inline constexpr std::size_t PREROLL_SAMPLES = 24'000;

// One hand-off of converted audio: 16 kHz mono samples (1,024 except in the chunk a flush request
// produces) and the RMS level, full scale 1.0, of the input they came from.
struct AudioChunk {
    std::vector<std::int16_t> samples;
    float level = 0;
};

// Receives every chunk once a dictation has claimed the capture. Runs on the audio library's stream
// thread with the target's lock held, so it must not block.
using ChunkSink = std::function<void(AudioChunk)>;
// Receives the pre-roll, oldest sample first, before the first chunk reaches the new sink.
using PrerollHandler = std::function<void(std::vector<std::int16_t>)>;

// Where a capture's chunks go: a pre-roll until a sink is attached, then the sink. Shared by the
// stream's data callback and the capture's owner.
class CaptureTarget {
  public:
    CaptureTarget() : target_(boost::circular_buffer<std::int16_t>(PREROLL_SAMPLES)) {}
    CaptureTarget(const CaptureTarget&) = delete;
    CaptureTarget& operator=(const CaptureTarget&) = delete;

    // To the sink, or into the pre-roll (the level is then dropped).
    void deliver(AudioChunk chunk);

    // Puts the sink in place and hands `on_preroll` what the pre-roll held (nothing when a sink was
    // there already, which is dropped), both under the lock that `deliver` takes.
    void attach(ChunkSink sink, const PrerollHandler& on_preroll);

  private:
    std::mutex mutex_;
    std::variant<boost::circular_buffer<std::int16_t>, ChunkSink> target_;
};

} // namespace audio
