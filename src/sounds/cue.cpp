/*
 * Plays a short embedded sound through the default output device on a thread of its own. That
 * thread decodes the WAV bytes to floats, resamples them to the device's rate and moves them into
 * a state object held by the stream's data callback. The callback steps through the samples and
 * signals a channel when they run out, while the thread waits for that signal or a time limit
 * before it drops the stream. Errors come back as results and end in a debug log entry.
 */
#include "sounds/cue.hpp"

#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "sounds/cue_files.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <variant>

namespace sounds {

namespace {

auto logger() { return base::log::logger("orvane_desktop_lib::sounds"); }

// The cue files must have this rate: decode_wav does not look at the file's rate field, and the
// resampling ratio is built on this constant.
constexpr float CUE_RATE = 48'000.0f;
// What the device still plays after it was handed the last sample, before the stream is dropped.
constexpr std::chrono::milliseconds DRAIN{60};

// The caller must ensure that at + 1 is in range. The bytes 0x80 0xBB give 0xBB80, which is
// 48,000.
std::uint32_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return read_u16(bytes, at) | (read_u16(bytes, at + 2) << 16);
}

bool has_id(std::span<const std::uint8_t> bytes, std::size_t at, const char* id) {
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}

// The position lives in the state, so each callback goes on where the previous buffer ended.
template <class T, class Convert> void fill(OutputState& state, std::span<T> buffer, Convert convert) {
    // A channel count of zero would leave the loop below without a step, so it would never end.
    const std::size_t channels = state.channels == 0 ? 1 : state.channels;
    for (std::size_t frame = 0; frame < buffer.size(); frame += channels) {
        const float value = state.position < state.total ? state.samples[state.position] : 0.0f;
        const std::size_t next = state.position + 1;
        state.position = std::min(next, state.total);
        // With a total of 3, the frame that takes sample 2 makes next 3 and signals. Later silent
        // frames signal again, and an empty cue signals on its first frame.
        if (next >= state.total) {
            state.done.send(audio::Signal{});
        }
        const T out = convert(value); // silence converts to 0, 0 or 32,767
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frame),
                  buffer.begin() + static_cast<std::ptrdiff_t>(std::min(frame + channels, buffer.size())),
                  out);
    }
}

// The data callback for the device's sample format, or nothing for a format we do not write.
std::optional<platform::OutputCallback> filler(platform::SampleFormat format,
                                               std::shared_ptr<OutputState> state) {
    // Each callback holds a share of the state, which keeps the samples alive as long as the
    // callback. A buffer of another type than the chosen format is left untouched.
    switch (format) {
    case platform::SampleFormat::F32:
        return [state](const platform::OutputBuffer& buffer) {
            if (auto* values = std::get_if<std::span<float>>(&buffer)) {
                fill_output_f32(*state, *values);
            }
        };
    case platform::SampleFormat::I16:
        return [state](const platform::OutputBuffer& buffer) {
            if (auto* values = std::get_if<std::span<std::int16_t>>(&buffer)) {
                fill_output_i16(*state, *values);
            }
        };
    case platform::SampleFormat::U16:
        return [state](const platform::OutputBuffer& buffer) {
            if (auto* values = std::get_if<std::span<std::uint16_t>>(&buffer)) {
                fill_output_u16(*state, *values);
            }
        };
    default:
        return std::nullopt;
    }
}

} // namespace

std::string_view cue_name(Cue cue) {
    switch (cue) {
    case Cue::Start:
        return "Start";
    case Cue::Stop:
        return "Stop";
    case Cue::Discard:
        return "Discard";
    case Cue::Error:
        return "Error";
    }
    return "Unknown";
}

// The index is unchecked, so the cue must be one of the four enumerators.
std::span<const std::uint8_t> cue_file(Cue cue) { return detail::CUE_FILES[static_cast<std::size_t>(cue)]; }

base::Result<std::vector<float>> decode_wav(std::span<const std::uint8_t> file) {
    // The size test comes first because the reads below reach byte 35, the end of the bit depth
    // field.
    if (file.size() < 36 || !has_id(file, 0, "RIFF") || !has_id(file, 8, "WAVE")) {
        return base::fail("not a WAV file");
    }
    // These fixed offsets rely on the "fmt " chunk coming straight after the 12-byte RIFF header.
    const auto channels = read_u16(file, 22);
    const auto bits = read_u16(file, 34);
    if (channels != 1 || bits != 16) {
        return base::failf("expected mono 16-bit, got {}ch {}bit", channels, bits);
    }
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::size_t size = read_u32(file, at + 4);
        const std::size_t body = at + 8;
        // A chunk that claims more bytes than the file holds is cut at the end of the file.
        const std::size_t end = std::min(file.size(), body + size);
        if (has_id(file, at, "data")) {
            return decode_pcm16(file.subspan(body, end - body));
        }
        // Chunks are padded to an even length, so a size of 5 advances by 6 past the body.
        at = body + size + (size % 2);
    }
    return base::fail("the WAV file has no \"data\" chunk");
}

std::vector<float> decode_pcm16(std::span<const std::uint8_t> bytes) {
    std::vector<float> samples;
    samples.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The cast restores the sign: 0xFFFF becomes -1.
        const auto sample = static_cast<std::int16_t>(read_u16(bytes, i));
        samples.push_back(static_cast<float>(sample) / 32'767.0f * 0.5f);
    }
    return samples;
}

std::vector<float> resample_for_device(std::vector<float> samples, float rate) {
    if (std::fabs(rate - CUE_RATE) < 1.0f || samples.empty()) {
        return samples;
    }
    const float ratio = rate / CUE_RATE;
    // At 96,000 Hz the ratio is 2, so 480 samples become 960. Output 3 then lies at position 1.5,
    // halfway between samples 1 and 2. A rate of 0 gives length 0, so the loop never divides by
    // the ratio.
    const auto length = static_cast<std::size_t>(static_cast<float>(samples.size()) * ratio);
    std::vector<float> out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const float position = static_cast<float>(i) / ratio;
        const float floor = std::floor(position);
        const auto k = static_cast<std::size_t>(floor);
        const float a = k < samples.size() ? samples[k] : 0.0f;
        // Past the last sample there is no neighbour, so its value is held.
        const float b = k + 1 < samples.size() ? samples[k + 1] : a;
        out.push_back(a + (position - floor) * (b - a));
    }
    return out;
}

void fill_output_f32(OutputState& state, std::span<float> buffer) {
    fill(state, buffer, [](float x) { return x; });
}

// Clamping precedes the cast because converting an out-of-range float to an integer is undefined.
// The cast truncates: 0.5 gives 16,383.
void fill_output_i16(OutputState& state, std::span<std::int16_t> buffer) {
    fill(state, buffer,
         [](float x) { return static_cast<std::int16_t>(std::clamp(x * 32'767.0f, -32'768.0f, 32'767.0f)); });
}

// Shifts -1..1 to 0..65,535, so silence sits at the middle, 32,767.5, truncated to 32,767.
void fill_output_u16(OutputState& state, std::span<std::uint16_t> buffer) {
    fill(state, buffer, [](float x) {
        return static_cast<std::uint16_t>(std::clamp((x + 1.0f) * 0.5f * 65'535.0f, 0.0f, 65'535.0f));
    });
}

base::Result<void> render_cue(platform::AudioHost& host, Cue cue) {
    auto device = host.default_output_device();
    if (!device) {
        return base::fail("no default output device");
    }
    auto format = device->default_output_format();
    if (!format) {
        return base::fail(std::move(format.error()));
    }
    auto decoded = decode_wav(cue_file(cue));
    if (!decoded) {
        return base::fail(std::move(decoded.error()));
    }
    const auto rate = static_cast<float>(format->sample_rate);
    auto samples = resample_for_device(std::move(*decoded), rate);
    // Taken before the samples are moved away, as the time limit below needs it too.
    const std::size_t total = samples.size();

    auto [done_tx, done_rx] = audio::make_channel<audio::Signal>();
    auto state = std::make_shared<OutputState>(
        OutputState{std::move(samples), 0, total, format->channels, std::move(done_tx)});
    auto data = filler(format->sample_format, std::move(state));
    if (!data) {
        return base::failf("unsupported output sample format: {}",
                           platform::sample_format_name(format->sample_format));
    }
    auto stream = device->build_output_stream(*format, std::move(*data), report_stream_error);
    if (!stream) {
        return base::fail(std::move(stream.error()));
    }
    if (auto played = (*stream)->play(); !played) {
        stream->reset();
        return base::fail(std::move(played.error()));
    }
    // A device that stops asking for data must not keep the cue's thread for ever.
    const double seconds = rate > 0 ? static_cast<double>(total) / static_cast<double>(rate) : 0.0;
    // 12,000 samples at 48,000 Hz allow 0.25 seconds plus the grace period.
    const auto limit = std::chrono::duration<double>(seconds) + base::durations().cue_grace;
    // The outcome is ignored: after a timeout the stream is dropped in the same way and the call
    // still succeeds.
    done_rx.receive_for(limit);
    std::this_thread::sleep_for(DRAIN);
    stream->reset();
    return {};
}

void run_cue_thread(platform::AudioHost& host, Cue cue) {
    if (auto rendered = render_cue(host, cue); !rendered) {
        logger()->debug("could not play the {} cue: {:#}", cue_name(cue), rendered.error());
    }
}

// The thread's closure owns a share of the host, because run_cue_thread takes only a reference and
// may outlast the caller.
void play_cue(std::shared_ptr<platform::AudioHost> host, Cue cue) {
    auto spawned =
        audio::spawn_thread("orvane-cue", [host = std::move(host), cue] { run_cue_thread(*host, cue); });
    if (!spawned) {
        logger()->debug("could not spawn the cue thread: {}", spawned.error());
    }
}

// Does not signal the channel, so if the device stops after an error, render_cue waits until its
// time limit.
void report_stream_error(const std::string& error) { logger()->debug("cue stream error: {}", error); }

} // namespace sounds
