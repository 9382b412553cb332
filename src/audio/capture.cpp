/*
 * Opens a microphone on a thread of its own and starts it in two steps, so that the slow opening
 * can be done ahead of the recording. `prepare_capture` spawns the thread and waits until the
 * stream is built; `start_capture` then checks that the device is still the same and lets the
 * stream play. The two sides talk through four one-way channels, in the order ready, start,
 * started, stop. Samples go from the stream's callback through a resampler into a shared
 * `CaptureTarget`, to which `attach_sink` connects the consumer; an atomic flag, shared the same
 * way, carries flush requests.
 */
#include "audio/capture.hpp"

#include "audio/microphones.hpp"
#include "audio/resampler.hpp"
#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"

#include <chrono>
#include <utility>
#include <variant>

namespace audio {

namespace {

auto logger() { return base::log::logger("orvane_desktop_lib::audio"); }

// The data callback for the stream's sample format, or nothing for a format we do not convert.
std::optional<platform::InputCallback> converter(platform::SampleFormat format, Resampler resampler) {
    switch (format) {
    case platform::SampleFormat::F32:
        // The callback owns the resampler, so one object serves the stream from its first buffer
        // to its last. A buffer of another sample type than the format promised is skipped.
        return [resampler = std::move(resampler)](const platform::InputBuffer& data) mutable {
            if (auto* values = std::get_if<std::span<const float>>(&data)) {
                mix_input_f32(resampler, *values);
            }
        };
    case platform::SampleFormat::I16:
        return [resampler = std::move(resampler)](const platform::InputBuffer& data) mutable {
            if (auto* values = std::get_if<std::span<const std::int16_t>>(&data)) {
                mix_input_i16(resampler, *values);
            }
        };
    case platform::SampleFormat::U16:
        return [resampler = std::move(resampler)](const platform::InputBuffer& data) mutable {
            if (auto* values = std::get_if<std::span<const std::uint16_t>>(&data)) {
                mix_input_u16(resampler, *values);
            }
        };
    default:
        return std::nullopt;
    }
}

std::optional<std::string> id_text(const platform::AudioDevice& device) {
    auto id = device.id();
    if (!id) {
        return std::nullopt;
    }
    return id->text();
}

// `{:g}` drops trailing zeros: 1500 ms gives "1.5 s" and 10000 ms gives "10 s".
std::string seconds(std::chrono::milliseconds limit) {
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

// The thread's halves of the four channels. They are destroyed when the thread's function returns,
// which is how an owner still waiting learns that no answer will come.
struct ThreadEnds {
    Sender<base::Result<std::optional<std::string>>> ready;
    Receiver<Signal> start;
    Sender<base::Result<void>> started;
    Receiver<Signal> stop;
};

// The body of `orvane-audio`: the stream is built, played and dropped on this thread. Every wait ends
// when the owner's end of its channel goes, so no thread outlives its capture.
void run_capture_thread(std::shared_ptr<platform::AudioHost> host,
                        ThreadEnds ends,
                        std::optional<std::string> requested,
                        std::shared_ptr<CaptureTarget> target,
                        std::shared_ptr<std::atomic<bool>> flush) {
    auto opened = open_microphone(*host, requested, std::move(target), std::move(flush));
    if (!opened) {
        ends.ready.send(base::fail(std::move(opened.error())));
        return;
    }
    // The id is copied, since `opened` must stay whole: it holds the stream until this function
    // returns. If the owner has stopped waiting, the next receive yields nothing and the thread
    // ends.
    ends.ready.send(opened->opened_id);
    if (!ends.start.receive()) {
        return; // dropped before it was started: the stream never plays
    }
    if (auto played = opened->stream->play(); !played) {
        ends.started.send(base::fail(std::move(played.error()).context("starting the microphone")));
        return;
    }
    ends.started.send(base::Result<void>{});
    // The result does not matter: a signal and a vanished sender both end the wait, and returning
    // then drops the stream on this thread.
    ends.stop.receive();
}

} // namespace

// The release store pairs with the acquire load in `flush_pending`. A `Capture` that was never
// started has no flag, so the request does nothing.
void Capture::request_flush() const {
    if (flush_) {
        flush_->store(true, std::memory_order_release);
    }
}

bool Capture::flush_pending() const { return flush_ && flush_->load(std::memory_order_acquire); }

// Builds the stream but does not play it; the caller must do that and keep the result alive.
base::Result<OpenedMicrophone> open_microphone(platform::AudioHost& host,
                                               const std::optional<std::string>& requested,
                                               std::shared_ptr<CaptureTarget> target,
                                               std::shared_ptr<std::atomic<bool>> flush) {
    auto device = resolve_microphone(host, requested);
    if (!device) {
        return base::fail(std::move(device.error()));
    }
    // Taken from the device actually resolved, not from `requested`, so that `start_capture` has a
    // real device to compare with.
    auto opened_id = id_text(**device);
    auto format = (*device)->default_input_format();
    if (!format) {
        return base::fail(std::move(format.error()).context("reading the microphone's default format"));
    }
    Resampler resampler(format->sample_rate, format->channels, std::move(target), std::move(flush));
    auto data = converter(format->sample_format, std::move(resampler));
    if (!data) {
        return base::failf("unsupported microphone sample format: {}",
                           platform::sample_format_name(format->sample_format));
    }
    auto stream = (*device)->build_input_stream(*format, std::move(*data), report_stream_error);
    if (!stream) {
        return base::fail(std::move(stream.error()).context("opening the microphone"));
    }
    return OpenedMicrophone{std::move(*stream), std::move(opened_id)};
}

base::Result<PreparedCapture> prepare_capture(std::shared_ptr<platform::AudioHost> host,
                                              std::optional<std::string> requested) {
    auto flush = std::make_shared<std::atomic<bool>>(false);
    auto target = std::make_shared<CaptureTarget>();
    auto [ready_tx, ready_rx] = make_channel<base::Result<std::optional<std::string>>>();
    auto [start_tx, start_rx] = make_channel<Signal>();
    auto [started_tx, started_rx] = make_channel<base::Result<void>>();
    auto [stop_tx, stop_rx] = make_channel<Signal>();

    // `requested`, `target` and `flush` are copied because the prepared capture keeps them too;
    // the channel halves are moved, as each has one owner.
    auto spawned = spawn_thread("orvane-audio", [host,
                                                 ends = ThreadEnds{std::move(ready_tx), std::move(start_rx),
                                                                   std::move(started_tx), std::move(stop_rx)},
                                                 requested, target, flush]() mutable {
        run_capture_thread(std::move(host), std::move(ends), std::move(requested), std::move(target),
                           std::move(flush));
    });
    if (!spawned) {
        return base::fail(std::move(spawned.error()).context("spawning the audio thread"));
    }

    // A device that never answers must not hold the caller for ever; once we stop waiting, our ends
    // of the channels go, and the thread ends as soon as the device lets it go.
    const auto limit = base::durations().microphone_open;
    // Three outcomes are told apart in turn: no answer in time, a thread that ended without
    // answering, and an answer that is itself an error.
    auto ready = ready_rx.receive_for(limit);
    if (ready.timed_out) {
        return base::failf("the microphone did not answer within {}", seconds(limit));
    }
    if (!ready.value) {
        return base::fail("the audio thread stopped before it started");
    }
    if (!*ready.value) {
        return base::fail(std::move(ready.value->error()));
    }

    PreparedCapture prepared;
    prepared.stop_ = std::move(stop_tx);
    prepared.target_ = std::move(target);
    prepared.flush_ = std::move(flush);
    prepared.start_ = std::move(start_tx);
    prepared.started_ = std::move(started_rx);
    prepared.requested_id_ = std::move(requested);
    prepared.opened_id_ = std::move(**ready.value);
    return prepared;
}

// `prepared` is taken by value, so every early return destroys its channel ends and thereby lets
// the thread finish.
base::Result<Capture> start_capture(platform::AudioHost& host, PreparedCapture prepared) {
    std::optional<std::string> current;
    // The request is resolved afresh: if it led to device "A" when prepared and leads to "B" now,
    // the start fails instead of recording from the wrong one. Two missing ids compare equal.
    if (auto device = resolve_microphone(host, prepared.requested_id_)) {
        current = id_text(**device);
    }
    if (current != prepared.opened_id_) {
        return base::fail("the microphone changed after the capture was prepared");
    }
    if (!prepared.start_.send(Signal{})) {
        return base::fail("the prepared microphone closed before it was started");
    }
    const auto limit = base::durations().microphone_open;
    // The wait gets the full limit again, separate from the time spent on opening.
    auto started = prepared.started_.receive_for(limit);
    if (started.timed_out) {
        return base::failf("the microphone did not start within {}", seconds(limit));
    }
    if (!started.value) {
        return base::fail("the audio thread stopped before the microphone started");
    }
    if (!*started.value) {
        return base::fail(std::move(started.value->error()));
    }
    Capture capture;
    // From here on this sender alone keeps the thread waiting, so dropping the `Capture` ends the
    // recording.
    capture.stop_ = std::move(prepared.stop_);
    capture.target_ = std::move(prepared.target_);
    capture.flush_ = std::move(prepared.flush_);
    return capture;
}

// The sink goes to the target that the running callback already feeds, so it can be attached after
// the start. Without a target the sink is discarded.
void attach_sink(const Capture& capture, ChunkSink sink, const PrerollHandler& on_preroll) {
    if (capture.target_) {
        capture.target_->attach(std::move(sink), on_preroll);
    }
}

// Given to the stream as its error callback; it only logs, and does not end the capture.
void report_stream_error(const std::string& error) { logger()->error("microphone stream error: {}", error); }

} // namespace audio
