#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The audio library as the engine sees it: the host's devices, their default formats, and input and
// output streams that hand over interleaved buffers of one sample type. Qt Multimedia's host serves
// Linux (PulseAudio), our own WASAPI host Windows; tests use test::FakeAudioHost.
//
// Every method may be called from any thread. Stream callbacks run on the host's own stream thread,
// one buffer at a time, and never after the stream has been destroyed.
namespace platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// The format's name as errors write it ("I16", "F32").
constexpr std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::I8:
        return "I8";
    case SampleFormat::I16:
        return "I16";
    case SampleFormat::I24:
        return "I24";
    case SampleFormat::I32:
        return "I32";
    case SampleFormat::I64:
        return "I64";
    case SampleFormat::U8:
        return "U8";
    case SampleFormat::U16:
        return "U16";
    case SampleFormat::U32:
        return "U32";
    case SampleFormat::U64:
        return "U64";
    case SampleFormat::F32:
        return "F32";
    case SampleFormat::F64:
        return "F64";
    }
    return "unknown";
}

struct StreamFormat {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat sample_format = SampleFormat::F32;
    bool operator==(const StreamFormat&) const = default;
};

// A device's identity: the host's name ("pulseaudio", "wasapi") and the host's own id of the endpoint
// (a PulseAudio source or sink name, a WASAPI endpoint id). The text form "host:endpoint" names the
// same endpoint across runs.
struct DeviceId {
    std::string host;
    std::string endpoint;

    std::string text() const { return host + ":" + endpoint; }
    bool operator==(const DeviceId&) const = default;
};

// Reads an id text back: split at the first colon, and the host must be one of `hosts`.
inline base::Result<DeviceId> parse_device_id(std::string_view text,
                                              std::initializer_list<std::string_view> hosts) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return base::failf("\"{}\" is not a device id (no host name)", text);
    }
    auto host = text.substr(0, colon);
    for (auto known : hosts) {
        if (host == known) {
            return DeviceId{std::string(host), std::string(text.substr(colon + 1))};
        }
    }
    return base::failf("unknown audio host \"{}\"", host);
}

// One buffer of interleaved samples in the stream's sample format. Only these three types stream;
// a stream of any other format cannot be built.
using InputBuffer =
    std::variant<std::span<const float>, std::span<const std::int16_t>, std::span<const std::uint16_t>>;
using OutputBuffer = std::variant<std::span<float>, std::span<std::int16_t>, std::span<std::uint16_t>>;

// An input callback receives whole frames. An output callback must fill the whole buffer.
using InputCallback = std::function<void(const InputBuffer&)>;
using OutputCallback = std::function<void(const OutputBuffer&)>;
// A failure of a running stream, as the library describes it. The stream goes on, unless its device has
// gone: it then delivers nothing more.
using StreamErrorCallback = std::function<void(const std::string& error)>;

// A built stream. It is silent until `play`; destroying it stops it, releases the device and waits
// until its callbacks have returned. An input stream has its device open once built (a device that is
// busy or gone fails the build), so that `play` only sets it going.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
    AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    virtual base::Result<void> play() = 0;
};

// A device as the host saw it when it was listed. Shared: a device outlives its streams.
class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    AudioDevice() = default;
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    virtual base::Result<DeviceId> id() const = 0;
    virtual base::Result<std::string> name() const = 0;
    virtual base::Result<StreamFormat> default_input_format() const = 0;
    virtual base::Result<StreamFormat> default_output_format() const = 0;

    // Streams of `format` with the host's default buffer size.
    virtual base::Result<std::unique_ptr<AudioStream>>
    build_input_stream(const StreamFormat& format, InputCallback data, StreamErrorCallback error) = 0;
    virtual base::Result<std::unique_ptr<AudioStream>>
    build_output_stream(const StreamFormat& format, OutputCallback data, StreamErrorCallback error) = 0;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;
    AudioHost() = default;
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;

    // Nothing when the system has no such device.
    virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
    virtual std::shared_ptr<AudioDevice> default_output_device() = 0;
    // In the host's order.
    virtual base::Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() = 0;
    virtual base::Result<DeviceId> parse_device_id(std::string_view text) const = 0;
    // Nothing when no input device has this id now.
    virtual std::shared_ptr<AudioDevice> input_device_by_id(const DeviceId& id) = 0;
};

// The system's audio host. On Linux, Qt Multimedia's needs the process's QCoreApplication (or
// QGuiApplication) to exist before it is made and for as long as it is used.
std::shared_ptr<AudioHost> make_audio_host();

} // namespace platform
