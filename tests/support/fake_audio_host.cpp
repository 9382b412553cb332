/*
 * Simulates an audio host in memory: a test sets the device lists, the code under test opens
 * devices and streams, and the test then feeds input, pulls output or raises errors through the
 * callbacks of the newest playing stream. The host, its device handles and its streams share one
 * State, which lives until the last of them is gone. State's mutex guards the lists, counts and
 * infos, while each StreamRecord has its own mutex for its callbacks. A stream has to be built and
 * then played before data reaches it; building, playing and dropping are each counted and
 * announced on `changed`.
 */
#include "support/fake_audio_host.hpp"

#include <atomic>
#include <fstream>
#include <thread>

namespace test {

namespace {

// Shared by the FakeStream, which its user may drop at any time, and State::records, which keeps
// it. The stream's destructor empties the callbacks, so a record left behind holds nothing of the
// user's.
struct StreamRecord {
    std::mutex mutex; // held while a callback runs and while the stream is dropped
    bool input = true;
    // Index of this stream's entry in State::infos. Entries are only ever appended, so it stays
    // valid.
    std::size_t info = 0;
    platform::InputCallback in;
    platform::OutputCallback out;
    platform::StreamErrorCallback error;
    std::atomic<bool> playing{false}; // read without the lock when looking for the newest stream
    std::atomic<bool> dropped{false};
};

} // namespace

struct FakeAudioHost::State {
    std::string host; // set once, when the host is made
    mutable std::mutex mutex;
    // Wakes both the calls that hang and wait_for, so it is notified with notify_all.
    mutable std::condition_variable changed;
    // Device handles take copies of these entries, so a new list affects only handles made after
    // it.
    std::vector<FakeDevice> inputs;
    std::vector<FakeDevice> outputs;
    std::optional<std::size_t> default_input;
    std::optional<std::size_t> default_output;
    bool fail_enumeration = false;
    // Never reset: once released, later builds and plays of hanging devices do not block either.
    bool hangs_released = false;
    Counts counts;
    std::vector<StreamInfo> infos;
    std::vector<std::shared_ptr<StreamRecord>> records;

    // Blocks a build or play that is set to hang until release_hangs(). It takes the state's mutex
    // itself, so the caller must not hold it; the wait gives the mutex up, and other calls on the
    // host go on meanwhile.
    void wait_unless_released(bool hang) {
        if (!hang) {
            return;
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return hangs_released; });
    }

    // Newest means built last, not played last: with inputs A and then B playing, this gives B,
    // and A again once B is dropped. The stream can be dropped right after this returns, so
    // callers check `playing` again under the record's own mutex.
    std::shared_ptr<StreamRecord> newest_playing(bool input) {
        std::lock_guard lock(mutex);
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if ((*it)->input == input && (*it)->playing && !(*it)->dropped) {
                return *it;
            }
        }
        return nullptr;
    }
};

namespace {

class FakeStream final : public platform::AudioStream {
  public:
    FakeStream(std::shared_ptr<FakeAudioHost::State> state,
               std::shared_ptr<StreamRecord> record,
               FakeDevice device)
        : state_(std::move(state)), record_(std::move(record)), device_(std::move(device)) {}

    // Taking the record's mutex waits for a running callback to end, and none starts afterwards.
    // The callbacks are moved out and destroyed with neither mutex held, so the destructors of
    // what they captured may take locks of their own. A callback must not drop its own stream,
    // since it runs under this same non-recursive mutex.
    ~FakeStream() override {
        platform::InputCallback in;
        platform::OutputCallback out;
        platform::StreamErrorCallback error;
        {
            std::lock_guard lock(record_->mutex);
            record_->dropped = true;
            record_->playing = false;
            in = std::move(record_->in);
            out = std::move(record_->out);
            error = std::move(record_->error);
        }
        in = nullptr; // what the callbacks held goes before the drop is counted
        out = nullptr;
        error = nullptr;
        {
            // Taken only after the record's mutex is released: the two are not held together here
            // or in play(), so they cannot be locked in opposite orders.
            std::lock_guard lock(state_->mutex);
            (record_->input ? state_->counts.inputs_dropped : state_->counts.outputs_dropped) += 1;
            state_->infos[record_->info].dropped_on = current_thread_name();
        }
        state_->changed.notify_all();
    }

    base::Result<void> play() override {
        // The hang comes before the error, so a device with both set blocks first and fails once
        // released.
        state_->wait_unless_released(device_.hang_play);
        if (device_.play_error) {
            return base::fail(*device_.play_error);
        }
        {
            // Set before the count goes up, so a test woken by the new count already finds the
            // stream playing.
            std::lock_guard lock(record_->mutex);
            record_->playing = true;
        }
        {
            std::lock_guard lock(state_->mutex);
            (record_->input ? state_->counts.inputs_played : state_->counts.outputs_played) += 1;
            state_->infos[record_->info].played_on = current_thread_name();
        }
        state_->changed.notify_all();
        return {};
    }

  private:
    std::shared_ptr<FakeAudioHost::State> state_;
    std::shared_ptr<StreamRecord> record_;
    FakeDevice device_;
};

// Holds its own copy of the device as it was when the handle was made, along with the direction it
// was handed out for.
class FakeDeviceHandle final : public platform::AudioDevice {
  public:
    FakeDeviceHandle(std::shared_ptr<FakeAudioHost::State> state, FakeDevice device, bool input)
        : state_(std::move(state)), device_(std::move(device)), input_(input) {}

    // Only this call fails when the endpoint is missing; a stream can still be built, and its info
    // then has an empty endpoint.
    base::Result<platform::DeviceId> id() const override {
        if (!device_.endpoint) {
            return base::fail("the device's id cannot be read");
        }
        return platform::DeviceId{state_->host, *device_.endpoint};
    }

    base::Result<std::string> name() const override {
        if (!device_.name) {
            return base::fail("the device's name cannot be read");
        }
        return *device_.name;
    }

    base::Result<platform::StreamFormat> default_input_format() const override { return format(true); }
    base::Result<platform::StreamFormat> default_output_format() const override { return format(false); }

    base::Result<std::unique_ptr<platform::AudioStream>>
    build_input_stream(const platform::StreamFormat& format,
                       platform::InputCallback data,
                       platform::StreamErrorCallback error) override {
        // The callback for the other direction stays empty, which feed() and pull() check before
        // calling.
        return build(format, std::move(data), nullptr, std::move(error), true);
    }

    base::Result<std::unique_ptr<platform::AudioStream>>
    build_output_stream(const platform::StreamFormat& format,
                        platform::OutputCallback data,
                        platform::StreamErrorCallback error) override {
        return build(format, nullptr, std::move(data), std::move(error), false);
    }

  private:
    base::Result<platform::StreamFormat> format(bool for_input) const {
        // The direction is checked before `format_error`: a microphone's handle asked for its
        // output format says "not an output device", whatever error is set.
        if (for_input != input_) {
            return base::fail(for_input ? "not an input device" : "not an output device");
        }
        if (device_.format_error) {
            return base::fail(*device_.format_error);
        }
        return device_.format;
    }

    base::Result<std::unique_ptr<platform::AudioStream>> build(const platform::StreamFormat& format,
                                                               platform::InputCallback in,
                                                               platform::OutputCallback out,
                                                               platform::StreamErrorCallback error,
                                                               bool input) {
        state_->wait_unless_released(device_.hang_build);
        if (device_.build_error) {
            return base::fail(*device_.build_error);
        }
        using platform::SampleFormat;
        // These are the sample formats that the pull methods offer. A build that fails here or
        // above leaves no record, info or count behind.
        if (format.sample_format != SampleFormat::F32 && format.sample_format != SampleFormat::I16 &&
            format.sample_format != SampleFormat::U16) {
            return base::failf("the fake cannot stream {}",
                               platform::sample_format_name(format.sample_format));
        }
        auto record = std::make_shared<StreamRecord>();
        record->input = input;
        record->in = std::move(in);
        record->out = std::move(out);
        record->error = std::move(error);
        {
            std::lock_guard lock(state_->mutex);
            // Read under the same lock as the append: with two infos present the index is 2, which
            // is where the new one lands.
            record->info = state_->infos.size();
            // The two empty fields at the end are the thread names that play() and the stream's
            // destructor fill in.
            state_->infos.push_back(FakeAudioHost::StreamInfo{
                input, device_.endpoint.value_or(""), format, current_thread_name(), {}, {}});
            state_->records.push_back(record);
            (input ? state_->counts.inputs_built : state_->counts.outputs_built) += 1;
        }
        state_->changed.notify_all();
        return std::unique_ptr<platform::AudioStream>(std::make_unique<FakeStream>(state_, record, device_));
    }

    std::shared_ptr<FakeAudioHost::State> state_;
    FakeDevice device_;
    bool input_;
};

// Runs the output callback on the calling thread and returns what it wrote. The buffer starts
// zeroed, so values the callback leaves alone read as 0. T is not compared with the stream's
// format; the caller picks the pull that matches it.
template <class T>
std::optional<std::vector<T>> pull(const std::shared_ptr<StreamRecord>& record, std::size_t values) {
    if (!record) {
        return std::nullopt;
    }
    std::vector<T> buffer(values, T{});
    std::lock_guard lock(record->mutex);
    // The stream may have been dropped between the search for it and this lock.
    if (!record->playing || !record->out) {
        return std::nullopt;
    }
    record->out(platform::OutputBuffer(std::span<T>(buffer)));
    return buffer;
}

} // namespace

FakeDevice fake_microphone(std::string endpoint) {
    FakeDevice device;
    // Built before `endpoint` is moved from. An endpoint of "a" gives the name "Microphone a".
    device.name = "Microphone " + endpoint;
    device.endpoint = std::move(endpoint);
    device.format = {1, 16'000, platform::SampleFormat::F32};
    return device;
}

FakeAudioHost::FakeAudioHost(std::string host) : state_(std::make_shared<State>()) {
    state_->host = std::move(host);
}

// Lets threads still blocked in a build or play go on; they hold the state themselves, so it
// outlives the host.
FakeAudioHost::~FakeAudioHost() { release_hangs(); }

void FakeAudioHost::set_inputs(std::vector<FakeDevice> devices) {
    std::lock_guard lock(state_->mutex);
    state_->inputs = std::move(devices);
}

void FakeAudioHost::set_outputs(std::vector<FakeDevice> devices) {
    std::lock_guard lock(state_->mutex);
    state_->outputs = std::move(devices);
}

// The index is not checked here but each time the default device is asked for, so it may be set
// before the list.
void FakeAudioHost::set_default_input(std::optional<std::size_t> index) {
    std::lock_guard lock(state_->mutex);
    state_->default_input = index;
}

void FakeAudioHost::set_default_output(std::optional<std::size_t> index) {
    std::lock_guard lock(state_->mutex);
    state_->default_output = index;
}

// Only input_devices() looks at this; the default devices and the lookup by id still work.
void FakeAudioHost::fail_enumeration(bool fail) {
    std::lock_guard lock(state_->mutex);
    state_->fail_enumeration = fail;
}

void FakeAudioHost::release_hangs() {
    {
        // Set under the mutex, so a thread between its check of the flag and its wait cannot miss
        // the wake-up.
        std::lock_guard lock(state_->mutex);
        state_->hangs_released = true;
    }
    state_->changed.notify_all();
}

// Runs the input callback on the calling thread and returns after it has finished; true means that
// a playing stream got the buffer.
bool FakeAudioHost::feed(const platform::InputBuffer& buffer) {
    auto record = state_->newest_playing(true);
    if (!record) {
        return false;
    }
    std::lock_guard lock(record->mutex);
    if (!record->playing || !record->in) {
        return false;
    }
    record->in(buffer);
    return true;
}

// Reporting an error does not stop the stream: it still counts as playing and can be fed, pulled
// or failed again.
bool FakeAudioHost::stream_error(const std::string& error, bool input) {
    auto record = state_->newest_playing(input);
    if (!record) {
        return false;
    }
    std::lock_guard lock(record->mutex);
    if (!record->playing || !record->error) {
        return false;
    }
    record->error(error);
    return true;
}

std::optional<std::vector<float>> FakeAudioHost::pull_f32(std::size_t values) {
    return pull<float>(state_->newest_playing(false), values);
}

std::optional<std::vector<std::int16_t>> FakeAudioHost::pull_i16(std::size_t values) {
    return pull<std::int16_t>(state_->newest_playing(false), values);
}

std::optional<std::vector<std::uint16_t>> FakeAudioHost::pull_u16(std::size_t values) {
    return pull<std::uint16_t>(state_->newest_playing(false), values);
}

FakeAudioHost::Counts FakeAudioHost::counts() const {
    std::lock_guard lock(state_->mutex);
    return state_->counts;
}

std::vector<FakeAudioHost::StreamInfo> FakeAudioHost::streams() const {
    std::lock_guard lock(state_->mutex);
    return state_->infos;
}

// `done` runs with the state's mutex held, so it should judge by the counts it is given; calling
// counts() or streams() from it would lock the same mutex again. It is checked before the first
// wait, so a change that has already happened is seen at once. False means the limit passed.
bool FakeAudioHost::wait_for(const std::function<bool(const Counts&)>& done,
                             std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return done(state_->counts); });
}

std::shared_ptr<platform::AudioDevice> FakeAudioHost::default_input_device() {
    std::lock_guard lock(state_->mutex);
    // An index beyond the list, such as 1 with a single input, counts as having no default.
    if (!state_->default_input || *state_->default_input >= state_->inputs.size()) {
        return nullptr;
    }
    return std::make_shared<FakeDeviceHandle>(state_, state_->inputs[*state_->default_input], true);
}

std::shared_ptr<platform::AudioDevice> FakeAudioHost::default_output_device() {
    std::lock_guard lock(state_->mutex);
    if (!state_->default_output || *state_->default_output >= state_->outputs.size()) {
        return nullptr;
    }
    return std::make_shared<FakeDeviceHandle>(state_, state_->outputs[*state_->default_output], false);
}

// An empty list is a success with no devices, not an error.
base::Result<std::vector<std::shared_ptr<platform::AudioDevice>>> FakeAudioHost::input_devices() {
    std::lock_guard lock(state_->mutex);
    if (state_->fail_enumeration) {
        return base::fail("the fake cannot enumerate");
    }
    std::vector<std::shared_ptr<platform::AudioDevice>> devices;
    for (const auto& device : state_->inputs) {
        devices.push_back(std::make_shared<FakeDeviceHandle>(state_, device, true));
    }
    return devices;
}

// No lock is needed, as `host` does not change once the constructor has set it.
base::Result<platform::DeviceId> FakeAudioHost::parse_device_id(std::string_view text) const {
    return platform::parse_device_id(text, {state_->host});
}

std::shared_ptr<platform::AudioDevice> FakeAudioHost::input_device_by_id(const platform::DeviceId& id) {
    std::lock_guard lock(state_->mutex);
    if (id.host != state_->host) {
        return nullptr;
    }
    for (const auto& device : state_->inputs) {
        // A device without an endpoint matches no id, as an empty optional never equals a value.
        // If two share an endpoint, the first in the list is returned.
        if (device.endpoint == id.endpoint) {
            return std::make_shared<FakeDeviceHandle>(state_, device, true);
        }
    }
    return nullptr;
}

} // namespace test
