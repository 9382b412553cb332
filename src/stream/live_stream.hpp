#pragma once

#include "base/guarded.hpp"
#include "base/runtime.hpp"
#include "state/dictation_start.hpp"
#include "stream/socket.hpp"
#include "stream/transcript.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dictation {
struct Engine;
}

namespace stream {

// One item of the audio feed: 16 kHz mono samples to forward, or nothing for the end of the audio.
using AudioItem = std::optional<std::vector<std::int16_t>>;

// What live recognition hands to the finish: the final words, and whether they stand for the whole
// dictation. Words that do not (the recogniser failed, or left sustained speech unanswered) make the
// finish upload the recording; they are delivered only when that upload fails, so that no word is lost
// without a replacement.
struct LiveWords {
    std::string text;
    bool whole = true;

    bool operator==(const LiveWords&) const = default;
};

// The handle of one dictation's live recognition, shared (std::shared_ptr) by the active dictation and
// the recording sink. Dropping the last reference closes the audio feed, which ends the audio.
struct LiveStream {
    LiveStream(base::Channel<AudioItem> audio, base::OneShot<LiveWords> result);
    ~LiveStream();
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // Sends never block and fail once the task has ended (senders ignore that).
    base::Channel<AudioItem> audio;
    // True from the moment the recognition context went out until the task ends.
    std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(false);
    // The receiver of the final transcript, until the finish step takes it out.
    base::Guarded<std::optional<base::OneShot<LiveWords>>> result;
    // The final words so far, as the task assembles them: what a finish that stops waiting still has.
    std::shared_ptr<base::Guarded<std::string>> gathered = std::make_shared<base::Guarded<std::string>>();
};

// Starts live recognition for the dictation on the async run time and returns at once; the socket opens
// for the address and account the dictation started under. The task sends exactly one result: the final
// transcript (possibly empty), whole; after any failure, the final words gathered so far, not whole.
std::shared_ptr<LiveStream>
start(dictation::Engine& engine, dictation::DictationStart dictation, std::string language);

// The task: connect within the open limit, send the recognition context, stream the audio, drain
// outstanding words after the end of the audio, close, and hand over the result. The words are whole
// only when the recogniser answered after the last sustained speech it was sent (within the drain's
// limit); otherwise the recording is uploaded. The final words so far are kept in `gathered` as they
// come. Runs on a strand of its own; `engine` outlives the run time.
base::Task<void> run_live(dictation::Engine& engine,
                          dictation::DictationStart dictation,
                          std::string language,
                          base::Channel<AudioItem> audio,
                          base::OneShot<LiveWords> result,
                          std::shared_ptr<std::atomic<bool>> live,
                          std::shared_ptr<base::Guarded<std::string>> gathered);

// Handles one received message; false when the recogniser sent a close frame. Interim events reach the
// bar only while `id` is the newest start (AppState.current_dictation); the transcript is updated either
// way.
bool on_message(const Message& message, TranscriptState& state, dictation::Engine& engine, std::uint64_t id);

// The finish side: ends the audio, takes the receiver out and waits at most the live-transcript limit;
// when the time runs out (logged), the final words gathered so far, not whole, so that the recording is
// uploaded with them to fall back on. Nothing when there is no receiver, the task ended without a result,
// or the words are blank.
base::Task<std::optional<LiveWords>> wait_result(std::shared_ptr<LiveStream> live);

// The keep-alive frame: 1,024 samples of silence.
inline constexpr std::size_t keep_alive_bytes = 2048;

} // namespace stream
