#pragma once

#include "base/error.hpp"
#include "platform/audio_host.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Microphones by their stable id text ("pulseaudio:alsa_input.usb-...", "wasapi:{0.0.1...}"): the id
// that the `microphone` setting keeps and the pages see. Ids are compared as exact text; none means the
// system's default input device.
namespace audio {

struct MicrophoneDevice {
    std::string id;
    std::string name;
    bool is_default = false;

    bool operator==(const MicrophoneDevice&) const = default;
};

// {"id", "name", "is_default"} in that order.
void to_json(nlohmann::ordered_json& json, const MicrophoneDevice& device);

// The device to record from: the requested one, else (with a warning when one was asked for) the
// default input device. Fails only when there is no default input device.
[[nodiscard]] base::Result<std::shared_ptr<platform::AudioDevice>>
resolve_microphone(platform::AudioHost& host, const std::optional<std::string>& requested);

// Every input device whose id and name can be read, in the host's order; empty when the host cannot
// enumerate. Runs on the caller's thread.
std::vector<MicrophoneDevice> list_microphones(platform::AudioHost& host);

// Whether an input stream on the default input device can be built and played (the system's
// microphone permission shows here). Logs nothing.
bool probe_microphone(platform::AudioHost& host);

// The probe's data callback: the data is discarded.
void ignore_input(const platform::InputBuffer& data);

} // namespace audio
