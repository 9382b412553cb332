#pragma once

#include "audio/channel.hpp"
#include "base/error.hpp"
#include "platform/audio_host.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The four short sounds of the dictation engine, carried inside the program as WAV files and played on
// the default output device, each on a thread of its own. Failures are logged at Debug level only.
namespace sounds {

// The number indexes the embedded files.
enum class Cue { Start = 0, Stop = 1, Discard = 2, Error = 3 };

// As log records write it ("Start").
std::string_view cue_name(Cue cue);

// The cue's embedded WAV file (mono, 16-bit, 48,000 Hz).
std::span<const std::uint8_t> cue_file(Cue cue);

// The samples of a mono 16-bit WAV file's "data" chunk, at half of full scale.
[[nodiscard]] base::Result<std::vector<float>> decode_wav(std::span<const std::uint8_t> file);

// Each pair of bytes as a signed 16-bit little-endian sample s, becoming s / 32767 × 0.5; a trailing odd
// byte is ignored.
std::vector<float> decode_pcm16(std::span<const std::uint8_t> bytes);

// The cue's 48,000 Hz samples for a device of `rate`: linear interpolation in single precision, or the
// samples unchanged when the rate is within 1 Hz of 48,000.
std::vector<float> resample_for_device(std::vector<float> samples, float rate);

// What the output stream's data callback plays: owned by that callback alone.
struct OutputState {
    std::vector<float> samples;
    std::size_t position = 0;
    std::size_t total = 0;
    std::uint16_t channels = 1;
    audio::Sender<audio::Signal> done; // signalled once the last sample has been handed out
};

// The data callbacks of output streams of 32-bit float, 16-bit signed and 16-bit unsigned samples: each
// frame (a trailing short one too) gets the next sample on every channel, then silence.
void fill_output_f32(OutputState& state, std::span<float> buffer);
void fill_output_i16(OutputState& state, std::span<std::int16_t> buffer);
void fill_output_u16(OutputState& state, std::span<std::uint16_t> buffer);

// Plays the cue to its end on the default output device, on the calling thread.
[[nodiscard]] base::Result<void> render_cue(platform::AudioHost& host, Cue cue);

// The body of `orvane-cue`: renders, and logs a failure.
void run_cue_thread(platform::AudioHost& host, Cue cue);

// Starts `orvane-cue` and returns at once.
void play_cue(std::shared_ptr<platform::AudioHost> host, Cue cue);

// The output stream's error callback: logged; playback goes on.
void report_stream_error(const std::string& error);

} // namespace sounds
