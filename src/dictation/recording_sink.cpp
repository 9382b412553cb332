/*
 * Feeds one dictation's audio to the shared recording and to live recognition, which gets only
 * samples that were also recorded, in the same order.
 */
#include "dictation/recording_sink.hpp"

#include "base/log.hpp"
#include "dictation/bar.hpp"
#include "shell/app.hpp"
#include "stream/live_stream.hpp"

namespace dictation {

void on_chunk(const RecordingSink& sink, audio::AudioChunk chunk) {
    // Paused chunks are discarded, so the recording continues without a gap after a pause.
    if (sink.paused->load()) {
        (void)sink.app->emit("dictation://level", 0.0);
        return;
    }
    (void)sink.app->emit("dictation://level", chunk.level);
    const bool room = sink.recording->with([&](Samples& recording) {
        if (recording.size() >= RECORDING_CAP) {
            return false;
        }
        // Copied, not moved, because the same samples go on to live recognition below.
        recording.insert(recording.end(), chunk.samples.begin(), chunk.samples.end());
        return true;
    });
    if (room) {
        if (sink.live) {
            sink.live->audio.send(std::move(chunk.samples));
        }
        return;
    }
    // Chunks keep arriving after the cap; the exchange lets only the first of them warn and call
    // at_cap.
    if (!sink.capped->exchange(true)) {
        base::log::logger(LOG_TARGET)->warn("dictation hit the {}-sample cap; delivering it", RECORDING_CAP);
        if (sink.at_cap) {
            sink.at_cap();
        }
    }
}

void flush_preroll(const Recording& recording,
                   const std::shared_ptr<stream::LiveStream>& live,
                   Samples preroll) {
    if (preroll.empty()) {
        return;
    }
    // At 16,000 samples a second, 8,000 samples are logged as 500 ms.
    base::log::logger(LOG_TARGET)
        ->debug("dictation opens with {} ms of pre-roll", preroll.size() * 1000 / 16000);
    recording->with([&](Samples& samples) { samples.insert(samples.end(), preroll.begin(), preroll.end()); });
    if (live) {
        live->audio.send(std::move(preroll));
    }
}

} // namespace dictation
