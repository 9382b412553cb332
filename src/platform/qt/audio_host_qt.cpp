#include "base/durations.hpp"
#include "platform/audio_host.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QThread>

#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

// Qt Multimedia's objects belong to the thread that made them and need its event loop (their timers
// move the audio). Each stream therefore gets a thread of its own that builds, plays and deletes its
// Qt objects, and device queries run on one more thread of the host's; callers on any of our threads
// only post work there and wait, always with a limit, so a device that stops answering fails a call
// rather than hanging it.
namespace platform {

namespace {

// The id texts' host: what Qt Multimedia sits on here.
constexpr std::string_view HOST_NAME = "pulseaudio";

// Recording below this rate would starve the 16 kHz converter.
constexpr int MIN_INPUT_RATE = 16'000;

// A Qt thread with an event loop, and a way to run work there and wait for its value.
class QtLoop {
  public:
    explicit QtLoop(const char* name) : thread_(new QThread), context_(new QObject) {
        thread_->setObjectName(QString::fromLatin1(name));
        context_->moveToThread(thread_);
        thread_->start();
    }

    ~QtLoop() {
        // A thread deletes what was left for later as it finishes.
        context_->deleteLater();
        thread_->quit();
        if (thread_->wait(QDeadlineTimer(base::durations().microphone_open.count()))) {
            delete thread_;
        }
        // WORKAROUND: a thread stuck inside the audio system cannot be deleted while it runs; it is left
        // to the process rather than aborting it.
    }

    QtLoop(const QtLoop&) = delete;
    QtLoop& operator=(const QtLoop&) = delete;

    // Runs `fn` on the loop's thread; its value, or an error when the thread did not get to it in time.
    // `fn` must stay valid on its own after a time-out (it holds what it uses by value).
    template <class F> base::Result<std::invoke_result_t<F&>> call(F fn) const {
        using R = std::invoke_result_t<F&>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        auto shared = std::make_shared<F>(std::move(fn));
        bool posted = QMetaObject::invokeMethod(
            context_,
            [promise, shared] {
                if constexpr (std::is_void_v<R>) {
                    (*shared)();
                    promise->set_value();
                } else {
                    promise->set_value((*shared)());
                }
            },
            Qt::QueuedConnection);
        if (!posted) {
            return base::fail("the audio thread is gone");
        }
        const auto limit = base::durations().microphone_open;
        if (future.wait_for(limit) != std::future_status::ready) {
            return base::failf("the audio system did not answer within {:g} s",
                               static_cast<double>(limit.count()) / 1000.0);
        }
        if constexpr (std::is_void_v<R>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    }

    QObject* context() const { return context_; }

  private:
    QThread* thread_;
    QObject* context_;
};

// The recording's buffer, in microseconds.
constexpr qint64 INPUT_BUFFER_US = 20'000;
// The playback's. What it holds still plays after the last sample was handed out, and a cue drops its
// stream 60 ms after that: Qt's own buffer lost the last 120 ms of a cue, and 40 ms ran dry.
constexpr qint64 OUTPUT_BUFFER_US = 60'000;

std::optional<SampleFormat> from_qt(QAudioFormat::SampleFormat format) {
    switch (format) {
    case QAudioFormat::UInt8:
        return SampleFormat::U8;
    case QAudioFormat::Int16:
        return SampleFormat::I16;
    case QAudioFormat::Int32:
        return SampleFormat::I32;
    case QAudioFormat::Float:
        return SampleFormat::F32;
    default:
        return std::nullopt;
    }
}

// Only what our buffers carry; Qt has no 16-bit unsigned samples.
std::optional<QAudioFormat::SampleFormat> to_qt(SampleFormat format) {
    switch (format) {
    case SampleFormat::I16:
        return QAudioFormat::Int16;
    case SampleFormat::F32:
        return QAudioFormat::Float;
    default:
        return std::nullopt;
    }
}

std::size_t sample_bytes(SampleFormat format) { return format == SampleFormat::F32 ? 4 : 2; }

std::string describe(QAudio::Error error) {
    switch (error) {
    case QAudio::NoError:
        return "no error";
    case QAudio::OpenError:
        return "the audio device could not be opened";
    case QAudio::IOError:
        return "reading or writing the audio device failed";
    case QAudio::UnderrunError:
        return "the audio device ran out of data";
    case QAudio::FatalError:
        return "the audio device failed";
    }
    return "unknown audio error";
}

// Receives what a QAudioSource records and hands it on in whole frames of typed samples. Qt writes
// in pieces that need not end on a sample, let alone a frame.
class RecordingDevice final : public QIODevice {
  public:
    RecordingDevice(StreamFormat format, InputCallback data)
        : format_(format),
          frame_bytes_(sample_bytes(format.sample_format) * (format.channels == 0 ? 1 : format.channels)),
          data_(std::move(data)) {}

    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* bytes, qint64 length) override {
        pending_.insert(pending_.end(), bytes, bytes + length);
        const std::size_t whole = pending_.size() / frame_bytes_ * frame_bytes_;
        if (whole > 0) {
            if (format_.sample_format == SampleFormat::F32) {
                deliver(floats_, whole);
            } else {
                deliver(shorts_, whole);
            }
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(whole));
        }
        return length;
    }

  private:
    template <class T> void deliver(std::vector<T>& values, std::size_t bytes) {
        values.resize(bytes / sizeof(T));
        std::memcpy(values.data(), pending_.data(), bytes);
        data_(std::span<const T>(values));
    }

    StreamFormat format_;
    std::size_t frame_bytes_;
    InputCallback data_;
    std::vector<char> pending_;
    std::vector<float> floats_;
    std::vector<std::int16_t> shorts_;
};

// Gives a QAudioSink whole frames of typed samples, as many as it asks room for.
class PlaybackDevice final : public QIODevice {
  public:
    PlaybackDevice(StreamFormat format, OutputCallback data)
        : format_(format),
          frame_bytes_(sample_bytes(format.sample_format) * (format.channels == 0 ? 1 : format.channels)),
          data_(std::move(data)) {}

    bool isSequential() const override { return true; }
    // The callback makes data on demand: there is always more.
    qint64 bytesAvailable() const override {
        return std::numeric_limits<qint32>::max() + QIODevice::bytesAvailable();
    }

  protected:
    qint64 readData(char* bytes, qint64 room) override {
        const std::size_t whole = static_cast<std::size_t>(room) / frame_bytes_ * frame_bytes_;
        if (whole == 0) {
            return 0;
        }
        if (format_.sample_format == SampleFormat::F32) {
            fill(floats_, bytes, whole);
        } else {
            fill(shorts_, bytes, whole);
        }
        return static_cast<qint64>(whole);
    }

    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    template <class T> void fill(std::vector<T>& values, char* bytes, std::size_t length) {
        values.assign(length / sizeof(T), T{});
        data_(std::span<T>(values));
        std::memcpy(bytes, values.data(), length);
    }

    StreamFormat format_;
    std::size_t frame_bytes_;
    OutputCallback data_;
    std::vector<float> floats_;
    std::vector<std::int16_t> shorts_;
};

// The Qt objects of one stream; they live on the stream's own thread.
struct StreamObjects {
    QAudioSource* source = nullptr;
    QAudioSink* sink = nullptr;
    QIODevice* io = nullptr;
};

class QtStream final : public AudioStream {
  public:
    QtStream(std::unique_ptr<QtLoop> loop, std::shared_ptr<StreamObjects> objects)
        : loop_(std::move(loop)), objects_(std::move(objects)) {}

    ~QtStream() override {
        auto objects = objects_;
        (void)loop_->call([objects] {
            if (objects->source != nullptr) {
                objects->source->stop();
            }
            if (objects->sink != nullptr) {
                objects->sink->stop();
            }
            delete objects->source;
            delete objects->sink;
            delete objects->io;
            *objects = StreamObjects{};
        });
        // The loop's thread ends with `loop_`; no callback runs after that.
    }

    base::Result<void> play() override {
        auto objects = objects_;
        auto started = loop_->call([objects]() -> base::Result<void> {
            const auto start = [&](auto* audio, QIODevice::OpenMode mode) {
                objects->io->open(mode);
                audio->start(objects->io);
                return std::pair{audio->error(), audio->state()};
            };
            const auto [error, state] = objects->source != nullptr
                                            ? start(objects->source, QIODevice::WriteOnly)
                                            : start(objects->sink, QIODevice::ReadOnly);
            if (error != QAudio::NoError) {
                return base::fail(describe(error));
            }
            if (state == QAudio::StoppedState || state == QAudio::SuspendedState) {
                return base::fail("the audio stream did not start");
            }
            return {};
        });
        if (!started) {
            return base::fail(std::move(started.error()));
        }
        return std::move(*started);
    }

  private:
    std::unique_ptr<QtLoop> loop_;
    std::shared_ptr<StreamObjects> objects_;
};

// Errors of a running stream reach the callback; running out of data is not one.
template <class QtAudio> void watch_errors(QtAudio* audio, QObject* context, StreamErrorCallback error) {
    QObject::connect(audio, &QtAudio::stateChanged, context, [audio, error](QAudio::State) {
        auto e = audio->error();
        if (e != QAudio::NoError && e != QAudio::UnderrunError && error) {
            error(describe(e));
        }
    });
}

class QtDevice final : public AudioDevice {
  public:
    explicit QtDevice(QAudioDevice device) : device_(std::move(device)) {}

    base::Result<DeviceId> id() const override {
        if (device_.id().isEmpty()) {
            return base::fail("the audio device has no id");
        }
        return DeviceId{std::string(HOST_NAME), device_.id().toStdString()};
    }

    base::Result<std::string> name() const override { return device_.description().toStdString(); }

    base::Result<StreamFormat> default_input_format() const override {
        if (device_.mode() != QAudioDevice::Input) {
            return base::fail("not an input device");
        }
        auto format = preferred();
        if (format && format->sample_rate < MIN_INPUT_RATE && device_.maximumSampleRate() >= MIN_INPUT_RATE) {
            format->sample_rate =
                static_cast<std::uint32_t>(std::max(MIN_INPUT_RATE, device_.minimumSampleRate()));
        }
        return format;
    }

    base::Result<StreamFormat> default_output_format() const override {
        if (device_.mode() != QAudioDevice::Output) {
            return base::fail("not an output device");
        }
        return preferred();
    }

    base::Result<std::unique_ptr<AudioStream>>
    build_input_stream(const StreamFormat& format, InputCallback data, StreamErrorCallback error) override {
        // Built, not started: the sound server runs a stream even while it is paused (its timing updates
        // wake the process about twice a second all day), and starting one on a connected server takes
        // a round trip, well inside the time a key press gives. A device that cannot record therefore
        // shows when the stream plays.
        auto built = build<RecordingDevice, QAudioSource>("qt-audio-in", &StreamObjects::source, format,
                                                          std::move(data), std::move(error));
        if (!built) {
            return base::fail(std::move(built.error()));
        }
        return std::unique_ptr<AudioStream>(std::move(*built));
    }

    base::Result<std::unique_ptr<AudioStream>>
    build_output_stream(const StreamFormat& format, OutputCallback data, StreamErrorCallback error) override {
        auto built = build<PlaybackDevice, QAudioSink>("qt-audio-out", &StreamObjects::sink, format,
                                                       std::move(data), std::move(error));
        if (!built) {
            return base::fail(std::move(built.error()));
        }
        return std::unique_ptr<AudioStream>(std::move(*built));
    }

  private:
    // Makes the stream's thread, and on it the Qt objects: the device our callback sits behind and the
    // QAudioSource or QAudioSink that moves the audio.
    template <class Io, class QtAudio, class Callback>
    base::Result<std::unique_ptr<QtStream>> build(const char* thread_name,
                                                  QtAudio* StreamObjects::*slot,
                                                  const StreamFormat& format,
                                                  Callback data,
                                                  StreamErrorCallback error) {
        auto qt_format = qt_format_of(format);
        if (!qt_format) {
            return base::fail(std::move(qt_format.error()));
        }
        auto loop = std::make_unique<QtLoop>(thread_name);
        auto objects = std::make_shared<StreamObjects>();
        QObject* context = loop->context();
        auto built =
            loop->call([device = device_, qt = *qt_format, format, data, error, objects, context, slot] {
                auto* io = new Io(format, data);
                objects->io = io;
                auto* audio = new QtAudio(device, qt);
                if constexpr (std::is_same_v<QtAudio, QAudioSource>) {
                    // Qt hands the recording over a buffer at a time: a short one brings the last words
                    // to the recogniser soon after the key-up.
                    audio->setBufferSize(qt.bytesForDuration(INPUT_BUFFER_US));
                } else {
                    audio->setBufferSize(qt.bytesForDuration(OUTPUT_BUFFER_US));
                }
                (*objects).*slot = audio;
                watch_errors(audio, context, error);
            });
        if (!built) {
            return base::fail(std::move(built.error()));
        }
        return std::make_unique<QtStream>(std::move(loop), std::move(objects));
    }

    base::Result<StreamFormat> preferred() const {
        auto qt = device_.preferredFormat();
        auto sample = from_qt(qt.sampleFormat());
        if (!qt.isValid() || !sample) {
            return base::fail("the audio device reports no usable format");
        }
        return StreamFormat{static_cast<std::uint16_t>(qt.channelCount()),
                            static_cast<std::uint32_t>(qt.sampleRate()), *sample};
    }

    base::Result<QAudioFormat> qt_format_of(const StreamFormat& format) const {
        auto sample = to_qt(format.sample_format);
        if (!sample) {
            return base::failf("the audio library cannot stream {} samples",
                               sample_format_name(format.sample_format));
        }
        // The device's own format carries its channel layout, which setChannelCount would drop.
        QAudioFormat qt = device_.preferredFormat();
        if (qt.channelCount() != format.channels) {
            qt.setChannelCount(format.channels);
        }
        qt.setSampleRate(static_cast<int>(format.sample_rate));
        qt.setSampleFormat(*sample);
        if (!device_.isFormatSupported(qt)) {
            return base::failf("the audio device does not take {} channels at {} Hz in {}", format.channels,
                               format.sample_rate, sample_format_name(format.sample_format));
        }
        return qt;
    }

    QAudioDevice device_;
};

std::shared_ptr<AudioDevice> wrap(const QAudioDevice& device) {
    if (device.isNull()) {
        return nullptr;
    }
    return std::make_shared<QtDevice>(device);
}

class QtAudioHost final : public AudioHost {
  public:
    QtAudioHost() : loop_("qt-audio-host") {}

    std::shared_ptr<AudioDevice> default_input_device() override {
        auto device = loop_.call([] { return QMediaDevices::defaultAudioInput(); });
        return device ? wrap(*device) : nullptr;
    }

    std::shared_ptr<AudioDevice> default_output_device() override {
        auto device = loop_.call([] { return QMediaDevices::defaultAudioOutput(); });
        return device ? wrap(*device) : nullptr;
    }

    base::Result<std::vector<std::shared_ptr<AudioDevice>>> input_devices() override {
        auto devices = loop_.call([] { return QMediaDevices::audioInputs(); });
        if (!devices) {
            return base::fail(std::move(devices.error()));
        }
        std::vector<std::shared_ptr<AudioDevice>> wrapped;
        for (const auto& device : *devices) {
            if (auto d = wrap(device)) {
                wrapped.push_back(std::move(d));
            }
        }
        return wrapped;
    }

    base::Result<DeviceId> parse_device_id(std::string_view text) const override {
        return platform::parse_device_id(text, {HOST_NAME});
    }

    std::shared_ptr<AudioDevice> input_device_by_id(const DeviceId& id) override {
        if (id.host != HOST_NAME) {
            return nullptr;
        }
        auto devices = loop_.call([] { return QMediaDevices::audioInputs(); });
        if (!devices) {
            return nullptr;
        }
        for (const auto& device : *devices) {
            if (device.id().toStdString() == id.endpoint) {
                return wrap(device);
            }
        }
        return nullptr;
    }

  private:
    QtLoop loop_;
};

} // namespace

std::shared_ptr<AudioHost> make_audio_host() { return std::make_shared<QtAudioHost>(); }

} // namespace platform
