#include "audio/capture_target.hpp"

#include <utility>

namespace audio {

void CaptureTarget::deliver(AudioChunk chunk) {
    std::lock_guard lock(mutex_);
    if (auto* sink = std::get_if<ChunkSink>(&target_)) {
        (*sink)(std::move(chunk));
        return;
    }
    // The newest samples stay: room is made by dropping the oldest (at constant cost for plain
    // values), then the chunk goes in as one range rather than sample by sample.
    auto& preroll = std::get<boost::circular_buffer<std::int16_t>>(target_);
    auto first = chunk.samples.cbegin();
    const std::size_t capacity = preroll.capacity();
    if (chunk.samples.size() >= capacity) {
        first = chunk.samples.cend() - static_cast<std::ptrdiff_t>(capacity);
        preroll.clear();
    }
    const auto count = static_cast<std::size_t>(chunk.samples.cend() - first);
    const std::size_t room = capacity - preroll.size();
    if (count > room) {
        preroll.erase_begin(count - room);
    }
    preroll.insert(preroll.end(), first, chunk.samples.cend());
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
