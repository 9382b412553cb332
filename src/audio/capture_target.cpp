#include "audio/capture_target.hpp"

#include <utility>

namespace audio {

void CaptureTarget::deliver(AudioChunk chunk) {
    std::lock_guard lock(mutex_);
    if (auto* sink = std::get_if<ChunkSink>(&target_)) {
        (*sink)(std::move(chunk));
        return;
    }
    // A full circular buffer drops its oldest sample for each new one.
    auto& preroll = std::get<boost::circular_buffer<std::int16_t>>(target_);
    for (auto sample : chunk.samples) {
        preroll.push_back(sample);
    }
}

void CaptureTarget::attach(ChunkSink sink, const PrerollHandler& on_preroll) {
    ChunkSink replaced;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::int16_t> samples;
        if (auto* preroll = std::get_if<boost::circular_buffer<std::int16_t>>(&target_)) {
            samples.assign(preroll->begin(), preroll->end());
        } else {
            replaced = std::move(std::get<ChunkSink>(target_));
        }
        target_ = std::move(sink);
        if (on_preroll) {
            on_preroll(std::move(samples));
        }
    }
    // `replaced`, the earlier sink, is dropped here, outside the lock.
}

} // namespace audio
