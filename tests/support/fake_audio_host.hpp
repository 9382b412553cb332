#pragma once

#include "platform/audio_host.hpp"
#include "support/eventually.hpp"
#include "support/thread_name.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace test {

// One scripted device. Each step can be made to fail (an error text) or, for building and playing a
// stream, to hang until the host's hangs are released.
struct FakeDevice {
    std::optional<std::string> endpoint;             // the id is "<host>:<endpoint>"; none: unreadable
    std::optional<std::string> name = "Fake device"; // none: unreadable
    std::optional<std::string> format_error;         // reading the default format fails
    platform::StreamFormat format{1, 48'000, platform::SampleFormat::F32};
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;
    bool hang_build = false;
    bool hang_play = false;
};

// The audio host for tests: devices as scripted, streams that play nothing by themselves. The test
// drives a playing stream's callbacks with `feed` (input) and `pull` (output), on its own thread.
class FakeAudioHost final : public platform::AudioHost {
  public:
    struct Counts {
        int inputs_built = 0; // input streams built
        int inputs_played = 0;
        int inputs_dropped = 0; // of those built
        int outputs_built = 0;
        int outputs_played = 0;
        int outputs_dropped = 0;
        int inputs_open() const { return inputs_built - inputs_dropped; }
        int outputs_open() const { return outputs_built - outputs_dropped; }
    };

    // What one stream was built with, and where.
    struct StreamInfo {
        bool input = true;
        std::string endpoint;
        platform::StreamFormat format;
        std::string built_on; // the building thread's name
        std::string played_on;
        std::string dropped_on;
    };

    // Device ids are "<host>:<endpoint>".
    explicit FakeAudioHost(std::string host = "fake");
    ~FakeAudioHost() override;

    // Scripting; may change at any time. The defaults are positions in the lists (or none).
    void set_inputs(std::vector<FakeDevice> devices);
    void set_outputs(std::vector<FakeDevice> devices);
    void set_default_input(std::optional<std::size_t> index);
    void set_default_output(std::optional<std::size_t> index);
    void fail_enumeration(bool fail);
    // Lets every hanging build or play go on (and those that start later too).
    void release_hangs();

    // Calls the data callback of the newest playing input stream with the buffer; false when none plays.
    bool feed(const platform::InputBuffer& buffer);
    bool feed(const std::vector<float>& values) {
        return feed(platform::InputBuffer(std::span<const float>(values)));
    }
    bool feed(const std::vector<std::int16_t>& values) {
        return feed(platform::InputBuffer(std::span<const std::int16_t>(values)));
    }
    bool feed(const std::vector<std::uint16_t>& values) {
        return feed(platform::InputBuffer(std::span<const std::uint16_t>(values)));
    }
    // Calls the error callback of the newest playing input (or output) stream.
    bool stream_error(const std::string& error, bool input = true);
    // Asks the newest playing output stream for `values` values; nothing when none plays.
    std::optional<std::vector<float>> pull_f32(std::size_t values);
    std::optional<std::vector<std::int16_t>> pull_i16(std::size_t values);
    std::optional<std::vector<std::uint16_t>> pull_u16(std::size_t values);

    Counts counts() const;
    std::vector<StreamInfo> streams() const;
    // Waits until `done` holds for the counts; true when it did within the limit.
    bool wait_for(const std::function<bool(const Counts&)>& done,
                  std::chrono::milliseconds limit = EVENT_LIMIT) const;

    std::shared_ptr<platform::AudioDevice> default_input_device() override;
    std::shared_ptr<platform::AudioDevice> default_output_device() override;
    base::Result<std::vector<std::shared_ptr<platform::AudioDevice>>> input_devices() override;
    base::Result<platform::DeviceId> parse_device_id(std::string_view text) const override;
    std::shared_ptr<platform::AudioDevice> input_device_by_id(const platform::DeviceId& id) override;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// A readable input device "fake:<endpoint>", mono 16 kHz float, so that each value fed is one sample.
FakeDevice fake_microphone(std::string endpoint);

} // namespace test
