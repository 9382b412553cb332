#include "stream/live_stream.hpp"

#include "audio/wav.hpp"
#include "base/duration_text.hpp"
#include "base/durations.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"
#include "stream/open_socket.hpp"
#include "stream/recognition_context.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/system_error.hpp>

#include <variant>

namespace stream {

namespace asio = base::asio;
using std::chrono::steady_clock;

namespace {

std::shared_ptr<spdlog::logger> logger() {
    static const auto instance = base::log::logger("orvane_desktop_lib::stream");
    return instance;
}

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Sends one value, or closes the channel when torn down before it sent (a failure, or the run time
// stopping), so that the receiver learns that nothing will come.
template <class T> struct SendOnce {
    base::OneShot<T> channel;
    bool sent = false;

    void send(T value) {
        channel.send(std::move(value));
        sent = true;
    }
    ~SendOnce() {
        if (!sent) {
            channel.close();
        }
    }
};

// What the task waits for while streaming and draining. Every source feeds one queue, so that no
// item a source has already handed over is lost when another source is ready at the same moment, and
// the sources are served in the order they became ready.
struct TickEvent {};
struct DeadlineEvent {};
struct SocketEvent {
    base::Result<std::optional<Message>> read;
};
struct AudioEvent {
    AudioItem item; // nothing: the end of the audio, or every sender is gone
};
using Event = std::variant<TickEvent, SocketEvent, AudioEvent, DeadlineEvent>;
using Events = base::Channel<Event>;

// The completion of a spawned part of the task: a failure is logged; a part that was cancelled (the
// abandoned open) is not a failure.
auto log_failure(std::string what) {
    return [what = std::move(what)](std::exception_ptr e) {
        if (!e) {
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const boost::system::system_error& ex) {
            if (ex.code() != asio::error::operation_aborted) {
                logger()->error("{}: {}", what, ex.what());
            }
        } catch (const std::exception& ex) {
            logger()->error("{}: {}", what, ex.what());
        }
    };
}

void spawn_helper(asio::any_io_executor executor, base::Task<void> task) {
    asio::co_spawn(executor, std::move(task), log_failure("live recognition"));
}

base::Task<void> pump_socket(std::shared_ptr<Socket> socket, Events events) {
    for (;;) {
        auto read = co_await socket->read();
        const bool last = !read || !*read || (*read)->kind == Message::Kind::Close;
        if (!events.send(SocketEvent{std::move(read)}) || last) {
            co_return;
        }
    }
}

base::Task<void> pump_audio(base::Channel<AudioItem> audio, Events events) {
    for (;;) {
        auto received = co_await audio.receive();
        AudioItem item = received ? std::move(*received) : AudioItem();
        const bool end = !item;
        if (!events.send(AudioEvent{std::move(item)}) || end) {
            co_return;
        }
    }
}

// Queues `event` at `at`, and again every `every` when given, until the timer is cancelled or the
// queue closes.
base::Task<void> ring(std::shared_ptr<asio::steady_timer> timer,
                      Events events,
                      Event event,
                      steady_clock::time_point at,
                      std::optional<steady_clock::duration> every) {
    for (;;) {
        timer->expires_at(at);
        auto [ec] = co_await timer->async_wait(use_tuple);
        if (ec || !events.send(event) || !every) {
            co_return;
        }
        at += *every;
    }
}

// Speech the recogniser must answer before its transcript may stand for the dictation: audio voiced (an
// RMS above about -40 dBFS, well over a quiet room's noise and below any speech, in each 64 ms) for at
// least SUSTAINED_SPEECH in a row. A key's click or a knock after the last word is shorter, and a
// recogniser that has nothing to say about it has not fallen silent.
constexpr std::size_t FRAME = 1024;
constexpr std::size_t SUSTAINED_SPEECH = 4000; // 250 ms at 16 kHz

class SpeechRun {
  public:
    // Whether a stretch voiced for SUSTAINED_SPEECH runs into these samples.
    bool sustained(const std::vector<std::int16_t>& samples) {
        bool reached = false;
        for (std::size_t at = 0; at < samples.size(); at += FRAME) {
            const std::size_t end = std::min(samples.size(), at + FRAME);
            voiced_ = voiced(samples, at, end) ? voiced_ + (end - at) : 0;
            reached = reached || voiced_ >= SUSTAINED_SPEECH;
        }
        return reached;
    }

  private:
    static bool voiced(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            sum += static_cast<double>(samples[i]) * static_cast<double>(samples[i]);
        }
        constexpr double threshold = 328.0; // 1% of full scale
        return sum / static_cast<double>(to - from) >= threshold * threshold;
    }

    std::size_t voiced_ = 0; // samples voiced in a row
};

// The interim text belongs to the newest start only; a finish leaves it showing what still arrives.
bool shows_interim(const dictation::Engine& engine, std::uint64_t id) {
    return engine.state.current_dictation.load() == id;
}

void emit_interim(dictation::Engine& engine, const InterimEvent& event) {
    (void)engine.app.emit("dictation://interim", event.to_json()); // a failed emit is ignored
}

// Opens the socket in a task of its own, so that the limit holds even while a step that cannot be
// cancelled (a name lookup) is still under way. When the limit passes, the open is cancelled and
// whatever it still returns is dropped, the connection with it.
base::Task<std::optional<base::Result<OpenedSocket>>> open_within(dictation::Engine& engine,
                                                                  dictation::ServiceAccount pinned,
                                                                  std::string language,
                                                                  std::chrono::milliseconds limit) {
    auto executor = co_await asio::this_coro::executor;
    base::OneShot<base::Result<OpenedSocket>> done(executor);
    auto cancel = std::make_shared<asio::cancellation_signal>();
    auto open = [](dictation::Engine& engine, dictation::ServiceAccount pinned, std::string language,
                   base::OneShot<base::Result<OpenedSocket>> done) -> base::Task<void> {
        SendOnce<base::Result<OpenedSocket>> sender{std::move(done)};
        sender.send(co_await open_socket(engine, std::move(pinned), std::move(language)));
    };
    asio::co_spawn(executor, open(engine, std::move(pinned), std::move(language), done),
                   asio::bind_cancellation_slot(
                       cancel->slot(), [cancel, report = log_failure("opening the recogniser socket")](
                                           std::exception_ptr e) { report(e); }));
    auto opened = co_await base::with_timeout(done.receive(), limit);
    if (!opened) {
        cancel->emit(asio::cancellation_type::terminal);
        co_return std::nullopt;
    }
    if (!*opened) {
        co_return base::fail("the recogniser socket could not be opened");
    }
    co_return std::move(**opened);
}

// Makes sure the audio and socket pumps and the timers end with the task.
struct Streaming {
    Events events;
    std::shared_ptr<asio::steady_timer> keep_alive;
    std::shared_ptr<asio::steady_timer> deadline;
    std::shared_ptr<Socket> socket;
    bool closing = false; // the close frame went out; the socket finishes on its own

    ~Streaming() {
        events.close();
        keep_alive->cancel();
        deadline->cancel();
        if (!closing) {
            socket->drop();
        }
    }
};

// Connect, context, stream and drain into `state`; its final words are the result on success.
base::Task<base::Result<void>> recognise(dictation::Engine& engine,
                                         dictation::DictationStart dictation,
                                         std::string language,
                                         base::Channel<AudioItem> audio,
                                         std::shared_ptr<std::atomic<bool>> live,
                                         std::shared_ptr<TranscriptState> words,
                                         std::shared_ptr<base::Guarded<std::string>> gathered) {
    const auto& limits = base::durations();
    const std::uint64_t id = dictation.id;
    auto opened =
        co_await open_within(engine, std::move(dictation.pinned), std::move(language), limits.socket_open);
    if (!opened) {
        co_return base::failf("the recogniser socket did not open within {}",
                              base::short_form(limits.socket_open));
    }
    if (!*opened) {
        co_return base::fail(std::move(opened->error()));
    }
    auto [stt, socket] = std::move(**opened);

    auto executor = co_await asio::this_coro::executor;
    TranscriptState& state = *words;
    Streaming streaming{Events(executor), std::make_shared<asio::steady_timer>(executor),
                        std::make_shared<asio::steady_timer>(executor), socket};

    if (auto sent = co_await socket->send_text(base::json::dump_compact(recognition_context(stt))); !sent) {
        co_return base::fail(std::move(sent.error()).context("sending the recognition context"));
    }
    live->exchange(true);

    spawn_helper(executor, pump_socket(socket, streaming.events));
    spawn_helper(executor, pump_audio(audio, streaming.events));
    const auto interval = std::chrono::duration_cast<steady_clock::duration>(limits.keep_alive);
    spawn_helper(executor, ring(streaming.keep_alive, streaming.events, TickEvent{},
                                steady_clock::now() + interval, interval));

    // A keep-alive goes out only after an interval without audio, so that it never puts silence
    // between spoken words.
    bool audio_in_interval = false;
    // Speech went out that no message of the recogniser's has followed yet: a recogniser that fell
    // silent (hung, or stopped reading) would otherwise pass off its first words as the whole dictation.
    bool speech_unanswered = false;
    SpeechRun speech;
    for (bool streaming_audio = true; streaming_audio;) {
        auto event = co_await streaming.events.receive();
        if (!event) {
            co_return base::fail("the live recognition task was stopped");
        }
        if (auto* socket_event = std::get_if<SocketEvent>(&*event)) {
            auto& read = socket_event->read;
            if (!read) {
                co_return base::fail(std::move(read.error()).context("the recogniser socket failed"));
            }
            // A recogniser that goes away while audio is still coming has not heard the whole
            // dictation; its words must not stand for all of it.
            if (!*read || !on_message(**read, state, engine, id)) {
                co_return base::fail("the recogniser closed the socket before the audio ended");
            }
            gathered->set(state.text);
            speech_unanswered = speech_unanswered && (*read)->kind != Message::Kind::Text;
        } else if (auto* audio_event = std::get_if<AudioEvent>(&*event)) {
            if (!audio_event->item) {
                streaming_audio = false;
                continue;
            }
            if (auto sent = co_await socket->send_binary(audio::samples_to_bytes(*audio_event->item));
                !sent) {
                co_return base::fail(std::move(sent.error()).context("sending audio to the recogniser"));
            }
            audio_in_interval = true;
            speech_unanswered = speech.sustained(*audio_event->item) || speech_unanswered;
        } else if (std::holds_alternative<TickEvent>(*event)) {
            if (!audio_in_interval) {
                if (auto sent = co_await socket->send_binary(std::string(keep_alive_bytes, '\0')); !sent) {
                    co_return base::fail(
                        std::move(sent.error()).context("keeping the recogniser socket alive"));
                }
            }
            audio_in_interval = false;
        }
    }
    streaming.keep_alive->cancel();

    // Drain: words still pending, or speech the recogniser has not answered yet, get one deadline.
    if (state.pending || speech_unanswered) {
        const auto drain = std::chrono::duration_cast<steady_clock::duration>(limits.outstanding_words);
        spawn_helper(executor, ring(streaming.deadline, streaming.events, DeadlineEvent{},
                                    steady_clock::now() + drain, std::nullopt));
        while (state.pending || speech_unanswered) {
            auto event = co_await streaming.events.receive();
            if (!event) {
                break;
            }
            if (std::holds_alternative<DeadlineEvent>(*event)) {
                if (!speech_unanswered) {
                    logger()->info("the recogniser still had words outstanding after {}",
                                   base::short_form(limits.outstanding_words));
                }
                break;
            }
            if (auto* socket_event = std::get_if<SocketEvent>(&*event)) {
                auto& read = socket_event->read;
                if (!read || !*read || !on_message(**read, state, engine, id)) {
                    break;
                }
                gathered->set(state.text);
                speech_unanswered = speech_unanswered && (*read)->kind != Message::Kind::Text;
            }
        }
    }
    if (speech_unanswered) {
        co_return base::failf("the recogniser had not answered the last speech {} after the end of the audio",
                              base::short_form(limits.outstanding_words));
    }
    socket->close_without_waiting(limits.socket_close);
    streaming.closing = true;
    co_return base::Result<void>{};
}

} // namespace

LiveStream::LiveStream(base::Channel<AudioItem> audio_feed, base::OneShot<LiveWords> result_receiver)
    : audio(std::move(audio_feed)),
      result(std::optional<base::OneShot<LiveWords>>(std::move(result_receiver))) {}

LiveStream::~LiveStream() { audio.close(); }

std::shared_ptr<LiveStream>
start(dictation::Engine& engine, dictation::DictationStart dictation, std::string language) {
    auto executor = engine.app.runtime().executor();
    base::Channel<AudioItem> audio(executor);
    base::OneShot<LiveWords> result(executor);
    auto stream = std::make_shared<LiveStream>(audio, result);
    asio::co_spawn(asio::make_strand(executor),
                   run_live(engine, std::move(dictation), std::move(language), audio, result, stream->live,
                            stream->gathered),
                   log_failure("live recognition"));
    return stream;
}

base::Task<void> run_live(dictation::Engine& engine,
                          dictation::DictationStart dictation,
                          std::string language,
                          base::Channel<AudioItem> audio,
                          base::OneShot<LiveWords> result,
                          std::shared_ptr<std::atomic<bool>> live,
                          std::shared_ptr<base::Guarded<std::string>> gathered) {
    SendOnce<LiveWords> sender{std::move(result)};
    const std::uint64_t id = dictation.id;
    auto words = std::make_shared<TranscriptState>();
    auto outcome = co_await recognise(engine, std::move(dictation), std::move(language), audio, live, words,
                                      std::move(gathered));
    if (!outcome) {
        logger()->warn("live dictation unavailable, the recording will be uploaded instead: {:#}",
                       outcome.error());
    }
    live->exchange(false);
    if (shows_interim(engine, id)) {
        emit_interim(engine, InterimEvent{});
    }
    sender.send(LiveWords{std::move(words->text), outcome.has_value()});
    audio.close();
}

bool on_message(const Message& message, TranscriptState& state, dictation::Engine& engine, std::uint64_t id) {
    switch (message.kind) {
    case Message::Kind::Close:
        return false;
    case Message::Kind::Binary:
        return true;
    case Message::Kind::Text:
        break;
    }
    if (auto event = assemble_transcript(state, message.payload); event && shows_interim(engine, id)) {
        emit_interim(engine, *event);
    }
    return true;
}

base::Task<std::optional<LiveWords>> wait_result(std::shared_ptr<LiveStream> live) {
    live->audio.send(AudioItem()); // fails quietly once the task has ended
    auto receiver = live->result.take();
    if (!receiver) {
        co_return std::nullopt;
    }
    auto words = co_await base::with_timeout(receiver->receive(), base::durations().live_transcript);
    if (!words) {
        logger()->warn("the recogniser did not finish in time; uploading the recording instead");
        // Words it gave are kept for an upload that brings nothing back.
        std::string so_far = live->gathered->get();
        if (base::is_blank(so_far)) {
            co_return std::nullopt;
        }
        co_return LiveWords{std::move(so_far), false};
    }
    if (!*words || base::is_blank((*words)->text)) {
        co_return std::nullopt;
    }
    co_return std::move(**words);
}

} // namespace stream
