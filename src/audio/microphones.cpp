/*
 * Finds the input device to record from, lists the devices there are and tries out the default
 * one, keeping nothing between calls. Resolving goes from the requested id text to a parsed id to
 * a device and drops to the default input at the first step that fails, so an unreadable or
 * unplugged choice costs a warning and not the recording. Listing leaves out a device it cannot
 * read and carries on with the rest.
 */
#include "audio/microphones.hpp"

#include "base/log.hpp"

namespace audio {

namespace {

auto logger() { return base::log::logger("orvane_desktop_lib::audio"); }

base::Result<std::shared_ptr<platform::AudioDevice>> default_input(platform::AudioHost& host) {
    auto device = host.default_input_device();
    if (!device) {
        return base::fail("no microphone is available");
    }
    return device;
}

// The sample formats the resampler has a data callback for; with another default format the probe
// answers false before it builds a stream.
bool streams(platform::SampleFormat format) {
    return format == platform::SampleFormat::I16 || format == platform::SampleFormat::U16 ||
           format == platform::SampleFormat::F32;
}

} // namespace

void to_json(nlohmann::ordered_json& json, const MicrophoneDevice& device) {
    json = nlohmann::ordered_json::object();
    json["id"] = device.id;
    json["name"] = device.name;
    json["is_default"] = device.is_default;
}

base::Result<std::shared_ptr<platform::AudioDevice>>
resolve_microphone(platform::AudioHost& host, const std::optional<std::string>& requested) {
    if (!requested) {
        return default_input(host);
    }
    auto id = host.parse_device_id(*requested);
    if (!id) {
        logger()->warn("could not read the chosen microphone ({}): {}", *requested, id.error());
        return default_input(host);
    }
    if (auto device = host.input_device_by_id(*id)) {
        return device;
    }
    logger()->warn("the chosen microphone ({}) is not connected; recording from the default one", id->text());
    return default_input(host);
}

std::vector<MicrophoneDevice> list_microphones(platform::AudioHost& host) {
    // Read before the loop so that the entries can be compared with it. It stays empty when there
    // is no default device or its id cannot be read, and then no entry is marked as default.
    std::optional<platform::DeviceId> default_id;
    if (auto device = host.default_input_device()) {
        if (auto id = device->id()) {
            default_id = std::move(*id);
        }
    }
    auto devices = host.input_devices();
    if (!devices) {
        return {};
    }
    std::vector<MicrophoneDevice> listed;
    for (const auto& device : *devices) {
        auto id = device->id();
        if (!id) {
            continue;
        }
        auto name = device->name();
        if (!name) {
            logger()->warn("skipping a microphone ({}) whose name could not be read: {}", id->text(),
                           name.error());
            continue;
        }
        listed.push_back(MicrophoneDevice{id->text(), std::move(*name), default_id && *default_id == *id});
    }
    return listed;
}

bool probe_microphone(platform::AudioHost& host) {
    auto device = host.default_input_device();
    if (!device) {
        return false;
    }
    auto format = device->default_input_format();
    if (!format || !streams(format->sample_format)) {
        return false;
    }
    auto stream = device->build_input_stream(*format, ignore_input, [](const std::string&) {});
    if (!stream) {
        return false;
    }
    // The stream is a local, so it is destroyed on return and the probe leaves nothing playing.
    return (*stream)->play().has_value();
}

void ignore_input(const platform::InputBuffer&) {}

} // namespace audio
