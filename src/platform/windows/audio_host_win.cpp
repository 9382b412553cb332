#include "base/durations.hpp"
#include "platform/audio_host.hpp"
#include "platform/thread.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/utf16.hpp"

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

// The audio host on WASAPI, in shared mode (https://learn.microsoft.com/windows/win32/coreaudio/wasapi).
// Device queries run on the caller's thread. Each stream has a thread of its own, in COM's multithreaded
// apartment, that opens the endpoint when the stream is built, moves its buffers when the endpoint
// signals them and releases it when the stream is dropped. Callers wait for that thread only with a
// limit, so a device that stops answering fails a call rather than hanging it.
namespace platform {

namespace {

using windows::ComApartment;
using windows::ComRef;

constexpr std::string_view HOST_NAME = "wasapi";

// Recording below this rate would starve the 16 kHz converter; shared mode converts the rate for us.
constexpr std::uint32_t MIN_INPUT_RATE = 16'000;

// Buffer lengths, in WASAPI's units of 100 ns. Packets come once a device period whatever the capture
// buffer's size, so a long one costs no delay and loses nothing while a busy machine runs the thread
// late (30 ms lost most of the audio under Wine). What a render buffer holds still plays after the
// last sample was handed out, so it stays inside the 60 ms a cue waits for that.
constexpr REFERENCE_TIME CAPTURE_BUFFER = 2'000'000;
constexpr REFERENCE_TIME RENDER_BUFFER = 400'000;

// While a stream runs, its thread asks the endpoint at least this often even when no buffer is
// signalled: a device that has gone says so in those calls.
constexpr DWORD RUNNING_WAIT_MS = 100;

// PKEY_Device_FriendlyName (functiondiscoverykeys_devpkey.h), which the cross compiler's libraries do
// not define.
constexpr PROPERTYKEY FRIENDLY_NAME = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

std::string describe(HRESULT result, std::string_view doing) {
    switch (result) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
        return "the audio device is no longer available";
    case AUDCLNT_E_DEVICE_IN_USE:
        return "the audio device is in use by another application";
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
        return "the Windows audio service is not running";
    case E_NOTFOUND:
        return "the audio device is not connected";
    case E_ACCESSDENIED:
        return "Windows denied access to the audio device";
    default:
        return fmt::format("{} failed (0x{:08X})", doing, static_cast<unsigned long>(result));
    }
}

std::string seconds(std::chrono::milliseconds limit) {
    return fmt::format("{:g} s", static_cast<double>(limit.count()) / 1000.0);
}

struct CoTaskMemFreer {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};
using MixFormat = std::unique_ptr<WAVEFORMATEX, CoTaskMemFreer>;

bool is_extensible(const WAVEFORMATEX& wave) {
    return wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
           wave.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
}

const WAVEFORMATEXTENSIBLE& extensible(const WAVEFORMATEX& wave) {
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(wave);
}

// The sample type of a wave format, by its container's size; nothing for one our types do not name.
std::optional<SampleFormat> sample_format_of(const WAVEFORMATEX& wave) {
    WORD tag = wave.wFormatTag;
    if (is_extensible(wave)) {
        const GUID& sub = extensible(wave).SubFormat;
        tag = sub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT ? WAVE_FORMAT_IEEE_FLOAT
              : sub == KSDATAFORMAT_SUBTYPE_PCM      ? WAVE_FORMAT_PCM
                                                     : WAVE_FORMAT_UNKNOWN;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT) {
        switch (wave.wBitsPerSample) {
        case 32:
            return SampleFormat::F32;
        case 64:
            return SampleFormat::F64;
        }
    } else if (tag == WAVE_FORMAT_PCM) {
        switch (wave.wBitsPerSample) {
        case 8:
            return SampleFormat::U8;
        case 16:
            return SampleFormat::I16;
        case 24:
            return SampleFormat::I24;
        case 32:
            return SampleFormat::I32;
        }
    }
    return std::nullopt;
}

base::Result<StreamFormat> stream_format_of(const WAVEFORMATEX& wave) {
    auto sample = sample_format_of(wave);
    if (!sample || wave.nChannels == 0) {
        return base::fail("the audio device reports no usable format");
    }
    return StreamFormat{wave.nChannels, static_cast<std::uint32_t>(wave.nSamplesPerSec), *sample};
}

// Shared mode moves 32-bit float and 16-bit signed samples; WASAPI has no 16-bit unsigned ones.
bool streams(SampleFormat format) { return format == SampleFormat::F32 || format == SampleFormat::I16; }

std::size_t sample_bytes(SampleFormat format) { return format == SampleFormat::F32 ? 4 : 2; }

// `format` as a wave format, keeping the device's speaker layout where the channel count is its own.
WAVEFORMATEXTENSIBLE wave_of(const StreamFormat& format, const WAVEFORMATEX& mix) {
    const bool floats = format.sample_format == SampleFormat::F32;
    const auto bits = static_cast<WORD>(8 * sample_bytes(format.sample_format));
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = format.channels;
    wave.Format.nSamplesPerSec = format.sample_rate;
    wave.Format.wBitsPerSample = bits;
    wave.Format.nBlockAlign = static_cast<WORD>(format.channels * bits / 8);
    wave.Format.nAvgBytesPerSec = format.sample_rate * wave.Format.nBlockAlign;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = bits;
    wave.dwChannelMask =
        is_extensible(mix) && mix.nChannels == format.channels ? extensible(mix).dwChannelMask : 0;
    wave.SubFormat = floats ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return wave;
}

HRESULT make_enumerator(ComRef<IMMDeviceEnumerator>& enumerator) {
    return CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(enumerator.out()));
}

// The endpoint's audio client, not yet initialised.
HRESULT activate(const std::wstring& endpoint, ComRef<IAudioClient>& client) {
    ComRef<IMMDeviceEnumerator> enumerator;
    HRESULT result = make_enumerator(enumerator);
    if (FAILED(result)) {
        return result;
    }
    ComRef<IMMDevice> device;
    result = enumerator->GetDevice(endpoint.c_str(), device.out());
    if (FAILED(result)) {
        return result;
    }
    return device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                            reinterpret_cast<void**>(client.out()));
}

// What a stream's owner and its thread share. The thread holds it too, so one that outlives its stream
// (stuck in a call to a device that does not answer) still has everything it touches.
struct StreamCore {
    std::wstring endpoint;
    bool input = true;
    StreamFormat format;
    InputCallback input_data;
    OutputCallback output_data;
    StreamErrorCallback error;

    windows::Handle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)}; // a request is waiting
    windows::Handle ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)}; // the endpoint is released

    std::mutex requests;
    bool stop = false;
    std::optional<std::promise<base::Result<void>>> play;

    // Held while a callback runs; once `closed` is set, none starts.
    std::mutex callbacks;
    bool closed = false;
};

void request_stop(StreamCore& core) {
    {
        std::lock_guard lock(core.requests);
        core.stop = true;
    }
    SetEvent(core.wake.get());
}

void report(StreamCore& core, const std::string& error) {
    std::lock_guard lock(core.callbacks);
    if (!core.closed && core.error) {
        core.error(error);
    }
}

// The endpoint as one stream's thread holds it. Its COM objects go before the thread's apartment.
struct Endpoint {
    ComRef<IAudioClient> client;
    ComRef<IAudioCaptureClient> capture;
    ComRef<IAudioRenderClient> render;
    windows::Handle ready{CreateEventW(nullptr, FALSE, FALSE, nullptr)}; // a buffer is due
    UINT32 buffer_frames = 0;
    std::vector<float> floats;
    std::vector<std::int16_t> shorts;
};

base::Result<void> open_endpoint(const StreamCore& core, Endpoint& endpoint) {
    if (!endpoint.ready) {
        return base::fail("the audio stream's event could not be made");
    }
    HRESULT result = activate(core.endpoint, endpoint.client);
    if (FAILED(result)) {
        return base::fail(describe(result, "opening the audio device"));
    }
    WAVEFORMATEX* raw = nullptr;
    result = endpoint.client->GetMixFormat(&raw);
    MixFormat mix(raw);
    if (FAILED(result)) {
        return base::fail(describe(result, "reading the audio device's format"));
    }
    const StreamFormat& format = core.format;
    const auto own = stream_format_of(*mix);
    const bool converted = !own || *own != format;
    // Any other format than the device's own goes through the audio engine's converter.
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    if (converted) {
        flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    }
    const WAVEFORMATEXTENSIBLE wave = wave_of(format, *mix);
    result = endpoint.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags,
                                         core.input ? CAPTURE_BUFFER : RENDER_BUFFER, 0,
                                         converted ? &wave.Format : mix.get(), nullptr);
    if (result == AUDCLNT_E_UNSUPPORTED_FORMAT || result == E_INVALIDARG) {
        return base::failf("the audio device does not take {} channels at {} Hz in {}", format.channels,
                           format.sample_rate, sample_format_name(format.sample_format));
    }
    if (FAILED(result)) {
        return base::fail(describe(result, "opening the audio device"));
    }
    result = endpoint.client->SetEventHandle(endpoint.ready.get());
    if (SUCCEEDED(result)) {
        result = endpoint.client->GetBufferSize(&endpoint.buffer_frames);
    }
    if (SUCCEEDED(result)) {
        result = core.input ? endpoint.client->GetService(__uuidof(IAudioCaptureClient),
                                                          reinterpret_cast<void**>(endpoint.capture.out()))
                            : endpoint.client->GetService(__uuidof(IAudioRenderClient),
                                                          reinterpret_cast<void**>(endpoint.render.out()));
    }
    if (FAILED(result)) {
        return base::fail(describe(result, "opening the audio stream"));
    }
    return {};
}

// One packet as the callback takes it: typed, interleaved, owned by the thread (a silent packet's data
// need not be read, and is silence).
template <class T>
void hand_over(StreamCore& core, std::vector<T>& values, const BYTE* data, std::size_t count) {
    values.assign(count, T{});
    if (data != nullptr) {
        std::memcpy(values.data(), data, count * sizeof(T));
    }
    std::lock_guard lock(core.callbacks);
    if (!core.closed) {
        core.input_data(std::span<const T>(values));
    }
}

// Every packet the endpoint holds, in order.
HRESULT pump_capture(StreamCore& core, Endpoint& endpoint) {
    // Wine's PulseAudio driver reports a device that has gone only here, not in the packets' calls.
    UINT32 queued = 0;
    HRESULT result = endpoint.client->GetCurrentPadding(&queued);
    while (SUCCEEDED(result)) {
        UINT32 packet = 0;
        result = endpoint.capture->GetNextPacketSize(&packet);
        if (FAILED(result) || packet == 0) {
            break;
        }
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        result = endpoint.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
        if (FAILED(result) || result == AUDCLNT_S_BUFFER_EMPTY) {
            break;
        }
        const BYTE* samples = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 ? nullptr : data;
        const std::size_t count = static_cast<std::size_t>(frames) * core.format.channels;
        if (core.format.sample_format == SampleFormat::F32) {
            hand_over(core, endpoint.floats, samples, count);
        } else {
            hand_over(core, endpoint.shorts, samples, count);
        }
        result = endpoint.capture->ReleaseBuffer(frames);
    }
    return FAILED(result) ? result : S_OK;
}

// The callback's samples for the free part of the buffer; silence once the stream is being dropped.
template <class T> void fill_from(StreamCore& core, std::vector<T>& values, BYTE* data, std::size_t count) {
    values.assign(count, T{});
    {
        std::lock_guard lock(core.callbacks);
        if (!core.closed) {
            core.output_data(std::span<T>(values));
        }
    }
    std::memcpy(data, values.data(), count * sizeof(T));
}

HRESULT pump_render(StreamCore& core, Endpoint& endpoint) {
    UINT32 queued = 0;
    HRESULT result = endpoint.client->GetCurrentPadding(&queued);
    if (FAILED(result) || queued >= endpoint.buffer_frames) {
        return result;
    }
    const UINT32 frames = endpoint.buffer_frames - queued;
    BYTE* data = nullptr;
    result = endpoint.render->GetBuffer(frames, &data);
    if (FAILED(result)) {
        return result;
    }
    const std::size_t count = static_cast<std::size_t>(frames) * core.format.channels;
    if (core.format.sample_format == SampleFormat::F32) {
        fill_from(core, endpoint.floats, data, count);
    } else {
        fill_from(core, endpoint.shorts, data, count);
    }
    return endpoint.render->ReleaseBuffer(frames, 0);
}

HRESULT pump(StreamCore& core, Endpoint& endpoint) {
    return core.input ? pump_capture(core, endpoint) : pump_render(core, endpoint);
}

// Serves the owner's requests and moves the audio until the stream is dropped. After the device fails,
// the stream stays stopped and says why when asked to play.
void serve(StreamCore& core, Endpoint& endpoint) {
    bool running = false;
    std::optional<std::string> failure;
    for (;;) {
        const HANDLE handles[] = {core.wake.get(), endpoint.ready.get()};
        // Idle, the thread waits only for its owner, whose requests always set `wake`; a prepared
        // microphone costs nothing while nobody dictates.
        WaitForMultipleObjects(running ? 2 : 1, handles, FALSE, running ? RUNNING_WAIT_MS : INFINITE);
        std::optional<std::promise<base::Result<void>>> play;
        {
            std::lock_guard lock(core.requests);
            if (core.stop) {
                break;
            }
            play = std::exchange(core.play, std::nullopt);
        }
        if (play) {
            base::Result<void> started;
            if (failure) {
                started = base::fail(*failure);
            } else if (!running) {
                // A render buffer is filled before the start, so that the sound begins whole.
                HRESULT result = core.input ? S_OK : pump(core, endpoint);
                if (SUCCEEDED(result)) {
                    result = endpoint.client->Start();
                }
                running = SUCCEEDED(result);
                if (!running) {
                    started = base::fail(describe(result, "starting the audio stream"));
                }
            }
            play->set_value(std::move(started));
        }
        if (running) {
            if (const HRESULT result = pump(core, endpoint); FAILED(result)) {
                failure = describe(result, "moving the audio");
                running = false;
                endpoint.client->Stop();
                report(core, *failure);
            }
        }
    }
    if (running) {
        endpoint.client->Stop();
    }
}

void run_stream(const std::shared_ptr<StreamCore>& core, std::promise<base::Result<void>>& built) {
    {
        ComApartment apartment;
        Endpoint endpoint;
        auto opened = apartment.joined() ? open_endpoint(*core, endpoint)
                                         : base::Result<void>(base::fail("COM could not be started"));
        const bool serving = opened.has_value();
        built.set_value(std::move(opened));
        if (serving) {
            serve(*core, endpoint);
        }
    }
    SetEvent(core->ended.get());
}

// The answer of a stream's thread, or an error once it has not come in time.
base::Result<void> answer_within(std::future<base::Result<void>>& answer) {
    const auto limit = base::durations().microphone_open;
    if (answer.wait_for(limit) != std::future_status::ready) {
        return base::failf("the audio system did not answer within {}", seconds(limit));
    }
    return answer.get();
}

class WasapiStream final : public AudioStream {
  public:
    explicit WasapiStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}

    ~WasapiStream() override {
        {
            // Waits for a callback that is running; none starts after this.
            std::lock_guard lock(core_->callbacks);
            core_->closed = true;
        }
        request_stop(*core_);
        // WORKAROUND: a thread stuck inside the audio system is left to end on its own, holding what it
        // uses, rather than holding up the owner; it calls back no more.
        WaitForSingleObject(core_->ended.get(),
                            static_cast<DWORD>(base::durations().microphone_open.count()));
    }

    base::Result<void> play() override {
        std::promise<base::Result<void>> request;
        auto answer = request.get_future();
        {
            std::lock_guard lock(core_->requests);
            core_->play = std::move(request);
        }
        SetEvent(core_->wake.get());
        return answer_within(answer);
    }

  private:
    std::shared_ptr<StreamCore> core_;
};

// Starts the stream's thread and waits until it has the endpoint open, or failed to.
base::Result<std::unique_ptr<AudioStream>> build_stream(std::shared_ptr<StreamCore> core) {
    if (!streams(core->format.sample_format)) {
        return base::failf("the audio library cannot stream {} samples",
                           sample_format_name(core->format.sample_format));
    }
    if (!core->wake || !core->ended) {
        return base::fail("the audio stream's events could not be made");
    }
    auto built = std::make_shared<std::promise<base::Result<void>>>();
    auto answer = built->get_future();
    auto spawned = spawn_detached(core->input ? "orvane-audio-in" : "orvane-audio-out",
                                  [core, built] { run_stream(core, *built); });
    if (!spawned) {
        return base::fail(std::move(spawned.error()));
    }
    if (auto opened = answer_within(answer); !opened) {
        {
            std::lock_guard lock(core->callbacks);
            core->closed = true;
        }
        request_stop(*core);
        return base::fail(std::move(opened.error()));
    }
    return std::unique_ptr<AudioStream>(std::make_unique<WasapiStream>(std::move(core)));
}

class WasapiDevice final : public AudioDevice {
  public:
    WasapiDevice(std::wstring endpoint, bool input, base::Result<std::string> name)
        : endpoint_(std::move(endpoint)), input_(input), name_(std::move(name)) {}

    base::Result<DeviceId> id() const override {
        if (endpoint_.empty()) {
            return base::fail("the audio device has no id");
        }
        return DeviceId{std::string(HOST_NAME), windows::to_utf8(endpoint_)};
    }

    base::Result<std::string> name() const override { return name_; }

    base::Result<StreamFormat> default_input_format() const override {
        if (!input_) {
            return base::fail("not an input device");
        }
        auto format = mix_format();
        if (format && format->sample_rate < MIN_INPUT_RATE) {
            format->sample_rate = MIN_INPUT_RATE;
        }
        return format;
    }

    base::Result<StreamFormat> default_output_format() const override {
        if (input_) {
            return base::fail("not an output device");
        }
        return mix_format();
    }

    base::Result<std::unique_ptr<AudioStream>>
    build_input_stream(const StreamFormat& format, InputCallback data, StreamErrorCallback error) override {
        if (!input_) {
            return base::fail("not an input device");
        }
        auto core = make_core(format, std::move(error));
        core->input_data = std::move(data);
        return build_stream(std::move(core));
    }

    base::Result<std::unique_ptr<AudioStream>>
    build_output_stream(const StreamFormat& format, OutputCallback data, StreamErrorCallback error) override {
        if (input_) {
            return base::fail("not an output device");
        }
        auto core = make_core(format, std::move(error));
        core->output_data = std::move(data);
        return build_stream(std::move(core));
    }

  private:
    std::shared_ptr<StreamCore> make_core(const StreamFormat& format, StreamErrorCallback error) const {
        auto core = std::make_shared<StreamCore>();
        core->endpoint = endpoint_;
        core->input = input_;
        core->format = format;
        core->error = std::move(error);
        return core;
    }

    // The format the audio engine mixes the endpoint's audio in: shared mode's own.
    base::Result<StreamFormat> mix_format() const {
        ComApartment apartment;
        ComRef<IAudioClient> client;
        HRESULT result = activate(endpoint_, client);
        if (FAILED(result)) {
            return base::fail(describe(result, "opening the audio device"));
        }
        WAVEFORMATEX* raw = nullptr;
        result = client->GetMixFormat(&raw);
        MixFormat mix(raw);
        if (FAILED(result)) {
            return base::fail(describe(result, "reading the audio device's format"));
        }
        return stream_format_of(*mix);
    }

    std::wstring endpoint_;
    bool input_;
    base::Result<std::string> name_;
};

base::Result<std::string> friendly_name(IMMDevice& device) {
    ComRef<IPropertyStore> store;
    HRESULT result = device.OpenPropertyStore(STGM_READ, store.out());
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(result)) {
        result = store->GetValue(FRIENDLY_NAME, &value);
    }
    if (FAILED(result)) {
        return base::fail(describe(result, "reading the audio device's name"));
    }
    std::optional<std::string> name;
    if (value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
        name = windows::to_utf8(value.pwszVal);
    }
    PropVariantClear(&value);
    if (!name) {
        return base::fail("the audio device has no name");
    }
    return *name;
}

std::shared_ptr<AudioDevice> wrap(IMMDevice& device, bool input) {
    std::wstring endpoint;
    LPWSTR id = nullptr;
    if (SUCCEEDED(device.GetId(&id)) && id != nullptr) {
        endpoint = id;
    }
    CoTaskMemFree(id);
    return std::make_shared<WasapiDevice>(std::move(endpoint), input, friendly_name(device));
}

class WasapiHost final : public AudioHost {
  public:
    std::shared_ptr<AudioDevice> default_input_device() override { return default_device(eCapture); }

    std::shared_ptr<AudioDevice> default_output_device() override { return default_device(eRender); }

    base::Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override {
        ComApartment apartment;
        ComRef<IMMDeviceEnumerator> enumerator;
        ComRef<IMMDeviceCollection> collection;
        HRESULT result = make_enumerator(enumerator);
        if (SUCCEEDED(result)) {
            result = enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.out());
        }
        UINT count = 0;
        if (SUCCEEDED(result)) {
            result = collection->GetCount(&count);
        }
        if (FAILED(result)) {
            return base::fail(describe(result, "listing the audio devices"));
        }
        std::vector<std::shared_ptr<AudioDevice>> devices;
        for (UINT i = 0; i < count; ++i) {
            ComRef<IMMDevice> device;
            if (SUCCEEDED(collection->Item(i, device.out())) && device) {
                devices.push_back(wrap(*device.get(), true));
            }
        }
        return devices;
    }

    base::Result<DeviceId> parse_device_id(std::string_view text) const override {
        return platform::parse_device_id(text, {HOST_NAME});
    }

    std::shared_ptr<AudioDevice> input_device_by_id(const DeviceId& id) override {
        if (id.host != HOST_NAME) {
            return nullptr;
        }
        auto devices = input_devices();
        if (!devices) {
            return nullptr;
        }
        for (auto& device : *devices) {
            if (auto found = device->id(); found && *found == id) {
                return device;
            }
        }
        return nullptr;
    }

  private:
    // The console role's device: the one that Windows's sound settings make the default (the
    // communications role is the default for calls).
    static std::shared_ptr<AudioDevice> default_device(EDataFlow flow) {
        ComApartment apartment;
        ComRef<IMMDeviceEnumerator> enumerator;
        ComRef<IMMDevice> device;
        if (FAILED(make_enumerator(enumerator)) ||
            FAILED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.out())) || !device) {
            return nullptr;
        }
        return wrap(*device.get(), flow == eCapture);
    }
};

} // namespace

std::shared_ptr<AudioHost> make_audio_host() { return std::make_shared<WasapiHost>(); }

} // namespace platform
