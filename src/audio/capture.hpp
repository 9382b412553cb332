#pragma once

#include "audio/capture_target.hpp"
#include "audio/channel.hpp"
#include "base/error.hpp"
#include "platform/audio_host.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

// A microphone opened on a thread of its own, `orvane-audio`, in two stages: a PreparedCapture has the
// device open and its stream built but silent; a Capture plays it, and the stream's data callback turns
// every buffer into 16 kHz chunks that collect in the pre-roll until a sink is attached.
namespace audio {

class Capture;

// A microphone that is open and silent. Dropping it before it is started ends its audio thread and
// releases the device.
class PreparedCapture {
  public:
    PreparedCapture(PreparedCapture&&) noexcept = default;
    PreparedCapture& operator=(PreparedCapture&&) noexcept = default;

    // The id asked for, exactly as given (none: the default input device).
    const std::optional<std::string>& requested_id() const { return requested_id_; }
    // The id text of the device that was opened; none when its id could not be read.
    const std::optional<std::string>& opened_id() const { return opened_id_; }

  private:
    friend base::Result<PreparedCapture> prepare_capture(std::shared_ptr<platform::AudioHost> host,
                                                         std::optional<std::string> requested);
    friend base::Result<Capture> start_capture(platform::AudioHost& host, PreparedCapture prepared);

    PreparedCapture() = default;

    Sender<Signal> stop_;
    std::shared_ptr<CaptureTarget> target_;
    std::shared_ptr<std::atomic<bool>> flush_;
    Sender<Signal> start_;
    Receiver<base::Result<void>> started_;
    std::optional<std::string> requested_id_;
    std::optional<std::string> opened_id_;
};

// A running microphone. Dropping it stops the microphone: its audio thread drops the stream a moment
// later, so the sink may still get a chunk meanwhile and must own what it uses. Samples still in the
// converter are lost unless a flush was asked for and served first. An empty Capture (default-made or
// moved from) owns nothing.
class Capture {
  public:
    Capture() = default;
    Capture(Capture&&) noexcept = default;
    Capture& operator=(Capture&&) noexcept = default;

    // Asks the data callback to hand on the partly filled chunk after its next buffer.
    void request_flush() const;
    // True until the request has been served (the partial chunk is with the sink by then).
    bool flush_pending() const;

  private:
    friend base::Result<Capture> start_capture(platform::AudioHost& host, PreparedCapture prepared);
    friend void attach_sink(const Capture& capture, ChunkSink sink, const PrerollHandler& on_preroll);

    Sender<Signal> stop_;
    std::shared_ptr<CaptureTarget> target_;
    std::shared_ptr<std::atomic<bool>> flush_;
};

// What the audio thread opened: the built, silent stream and the opened device id.
struct OpenedMicrophone {
    std::unique_ptr<platform::AudioStream> stream;
    std::optional<std::string> opened_id;
};

// Resolves the device, reads its default format and builds its input stream with the converter
// feeding `target`. Runs on the audio thread.
[[nodiscard]] base::Result<OpenedMicrophone> open_microphone(platform::AudioHost& host,
                                                             const std::optional<std::string>& requested,
                                                             std::shared_ptr<CaptureTarget> target,
                                                             std::shared_ptr<std::atomic<bool>> flush);

// Opens the microphone on a new `orvane-audio` thread and blocks the caller until it is open, it
// failed, or base::durations().microphone_open has passed (a device that does not answer). Never
// call it on an async worker: the blocking pool or one of our own threads.
[[nodiscard]] base::Result<PreparedCapture> prepare_capture(std::shared_ptr<platform::AudioHost> host,
                                                            std::optional<std::string> requested);

// Plays the prepared stream, provided the requested id still resolves to the device that was opened.
// Blocks as prepare_capture does. On failure the prepared capture is dropped whole.
[[nodiscard]] base::Result<Capture> start_capture(platform::AudioHost& host, PreparedCapture prepared);

// Claims the capture for a dictation: from now on every chunk goes to `sink`. `on_preroll` receives
// what the pre-roll held (an empty list when a sink was attached before, which is dropped) before the
// first chunk reaches `sink`; both run under the target's lock, so nothing is lost or doubled.
void attach_sink(const Capture& capture, ChunkSink sink, const PrerollHandler& on_preroll);

// The capture stream's error callback: logs the library's error; the stream goes on.
void report_stream_error(const std::string& error);

} // namespace audio
