#include "audio/capture_target.hpp"

#include <utility>

namespace audio {

void CaptureTarget::deliver(AudioChunk chunk) {
    std::lock_guard lock(mutex_);
    if (auto* sink = std::get_if<ChunkSink>(&target_)) {
        (*sink)(std::move(chunk));
        return;
    }
    // The chunk goes in as one range: an insert at the end of a full circular buffer overwrites its
    // oldest samples, and a chunk longer than the buffer leaves only its newest ones.
    auto& preroll = std::get<boost::circular_buffer<std::int16_t>>(target_);
    preroll.insert(preroll.end(), chunk.samples.cbegin(), chunk.samples.cend());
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
