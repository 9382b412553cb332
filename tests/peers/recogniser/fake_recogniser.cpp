/*
 * Runs a WebSocket server on the loopback address, plain or over TLS, that plays the part of a
 * speech recogniser. One thread runs every coroutine: for each connection one reads frames, and
 * the first text frame starts a second that writes, either playing a fixed list of steps or
 * passing the audio to a listener and sending back its words. The two share a `ScriptState` and a
 * timer without a lock, since they run on the same thread. The mutex guards the connection records
 * and the event callback, which callers reach from other threads.
 */
#include "recogniser/fake_recogniser.hpp"

#include "tls/certificate.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Errors come back as the first element of a tuple instead of being thrown, so a client that goes
// away is an ordinary result to check.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

} // namespace

// The step waits until `after_frames` binary frames have arrived in all, then for `delay`. With 3
// and 50 ms the payload goes out 50 ms after the third frame is noticed.
Step say(std::string payload, std::size_t after_frames, std::chrono::milliseconds delay) {
    return Step{Step::Action::Text, std::move(payload), after_frames, delay};
}
// Ends the connection with a proper WebSocket close, unlike `drop_socket`.
Step close_socket(std::size_t after_frames, std::chrono::milliseconds delay) {
    return Step{Step::Action::Close, {}, after_frames, delay};
}
// Closes the TCP socket under the WebSocket with no close frame, so the client sees a broken
// connection.
Step drop_socket(std::size_t after_frames, std::chrono::milliseconds delay) {
    return Step{Step::Action::Drop, {}, after_frames, delay};
}
// Stops the reading but leaves the connection open; later steps still run and can still send.
Step deafen(std::size_t after_frames) { return Step{Step::Action::Deafen, {}, after_frames}; }

// The ordered type keeps the keys as written, giving {"transcription":"hi","is_final":true}; the
// plain json type would sort them.
std::string transcription(const std::string& words, bool is_final) {
    return nlohmann::ordered_json{{"transcription", words}, {"is_final", is_final}}.dump();
}

// The same news in a nested shape:
// {"channel":{"alternatives":[{"transcript":"hi"}]},"is_final":true}.
std::string alternative(const std::string& words, bool is_final) {
    nlohmann::ordered_json message;
    message["channel"]["alternatives"] = nlohmann::ordered_json::array({{{"transcript", words}}});
    message["is_final"] = is_final;
    return message.dump();
}

// Shared between the `FakeRecogniser` and its thread. The options are set before the thread starts
// and are not changed afterwards, so they are read without the lock.
struct FakeRecogniser::Impl {
    RecogniserOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    // Null when the service is plain; this alone decides how a new connection is served.
    std::unique_ptr<ssl::context> tls;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Connection> connections;
    // Receives the event lines. It is not the same thing as `options.listener`, which makes the
    // object that hears a connection's audio.
    std::function<void(const std::string&)> listener;

    // Takes an index and not a reference, because a new connection can make the vector move its
    // records. Waiters are notified after the lock is released, so they do not wake just to block
    // on it.
    template <class F> void update(std::size_t index, F&& edit) {
        {
            std::lock_guard lock(mutex);
            edit(connections[index]);
        }
        changed.notify_all();
    }

    // The callback is copied under the lock and called outside it, so it may itself call
    // `connections()` without a deadlock. It runs on the server's thread, and a slow one holds up
    // every connection.
    void tell(const nlohmann::json& line) {
        std::function<void(const std::string&)> fn;
        {
            std::lock_guard lock(mutex);
            fn = listener;
        }
        if (fn) {
            fn(line.dump());
        }
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) {
                co_return;
            }
            // Records are added in order of arrival and not removed, so an index stays good for
            // the life of the object.
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                index = connections.size();
                connections.emplace_back();
            }
            if (tls) {
                // Spawned rather than awaited, so that the loop can accept the next client while
                // this one is served.
                asio::co_spawn(io, serve_tls(std::move(socket), index), asio::detached);
            } else {
                asio::co_spawn(io, serve(beast::tcp_stream(std::move(socket)), index), asio::detached);
            }
        }
    }

    asio::awaitable<void> serve_tls(tcp::socket socket, std::size_t index) {
        ssl::stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
        // Fails, for instance, when the client does not trust the certificate. The record is
        // marked as ended so that a waiting test learns of it.
        auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
        if (ec) {
            tell({{"event", "tls-failed"}, {"error", ec.message()}});
            update(index, [](Connection& c) { c.ended = true; });
            co_return;
        }
        co_await serve(std::move(stream), index);
    }

    // Answers an upgrade request that the recogniser refuses, then ends the connection.
    template <class Stream>
    asio::awaitable<void> refuse(Stream& stream, http::status status, std::size_t index) {
        // 11 is how Beast writes HTTP/1.1.
        http::response<http::string_body> response(status, 11);
        response.body() = "refused";
        // Sets the Content-Length, without which the client could not tell where the body ends.
        response.prepare_payload();
        co_await http::async_write(stream, response, use_tuple);
        update(index, [](Connection& c) { c.ended = true; });
    }

    // Serves one connection over either kind of stream: reads the upgrade request, refuses or
    // accepts it, then reads frames until the client goes. This frame owns the WebSocket, which
    // the script borrows by reference.
    template <class Stream> asio::awaitable<void> serve(Stream stream, std::size_t index) {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [read_ec, n] = co_await http::async_read(stream, buffer, request, use_tuple);
        (void)n;
        if (read_ec) {
            update(index, [](Connection& c) { c.ended = true; });
            co_return;
        }
        const std::string target(request.target());
        // Recorded before any check, so that a refused request shows its target too.
        update(index, [&](Connection& c) { c.target = target; });
        tell({{"event", "request"}, {"target", target}});

        auto parsed = boost::urls::parse_origin_form(target);
        // A wrong path or a request that is no upgrade gets 404; a wrong query, checked next, gets
        // 403.
        if (!parsed || parsed->encoded_path() != options.path || !websocket::is_upgrade(request)) {
            co_await refuse(stream, http::status::not_found, index);
            co_return;
        }
        // With no query set, any is accepted. The comparison is of the encoded text, so a=1&b=2
        // does not match b=2&a=1.
        if (options.query && std::string(parsed->encoded_query()) != *options.query) {
            co_await refuse(stream, http::status::forbidden, index);
            co_return;
        }
        // Keeps the client waiting with its upgrade sent and not yet answered.
        if (options.handshake_delay.count() > 0) {
            asio::steady_timer pause(io, options.handshake_delay);
            co_await pause.async_wait(use_tuple);
        }

        websocket::stream<Stream> ws(std::move(stream));
        // The request has already been read from the stream, so it is handed over instead of being
        // read again.
        auto [accept_ec] = co_await ws.async_accept(request, use_tuple);
        if (accept_ec) {
            update(index, [](Connection& c) { c.ended = true; });
            co_return;
        }
        update(index, [](Connection& c) { c.accepted = true; });

        // `wake` rouses the script whenever a frame arrives; `script` tells when the script is over.
        auto wake = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        auto script = std::make_shared<ScriptState>(io);
        for (;;) {
            // Looked at between reads, so a read already under way when the script goes deaf still
            // takes in one more message.
            if (script->deaf) {
                // The connection stays open, unread, until the recogniser goes; the script may still
                // be using `ws`.
                asio::steady_timer forever(io, asio::steady_timer::time_point::max());
                co_await forever.async_wait(use_tuple);
                co_return;
            }
            beast::flat_buffer message;
            auto [ec, bytes] = co_await ws.async_read(message, use_tuple);
            (void)bytes;
            if (ec) {
                // Tells a WebSocket close from a connection that just broke. A close frame may
                // come without a code, which is recorded separately.
                const bool closed = ec == websocket::error::closed;
                const bool had_code = closed && ws.reason().code != websocket::close_code::none;
                update(index, [&](Connection& c) {
                    c.client_closed = closed;
                    c.close_had_code = had_code;
                    c.ended = true;
                });
                tell({{"event", closed ? "close" : "ended"}, {"code", had_code}, {"error", ec.message()}});
                // Cleared before the script is woken, so that it finds the client gone and stops
                // instead of waiting again.
                script->alive = false;
                wake->cancel();
                // The script uses `ws`, which lives in this frame.
                while (script->running) {
                    script->done.expires_at(asio::steady_timer::time_point::max());
                    co_await script->done.async_wait(use_tuple);
                }
                co_return;
            }
            std::string payload = beast::buffers_to_string(message.data());
            if (ws.got_text()) {
                update(index, [&](Connection& c) {
                    if (!c.first_text) {
                        c.first_text = payload;
                    }
                    c.texts.push_back(payload);
                });
                tell({{"event", "text"}, {"payload", payload}});
                // The first text frame starts the script, and later ones do not start another.
                // Audio that came earlier is not lost: it is already counted, or queued for the
                // listener.
                if (!script->started) {
                    script->started = true;
                    script->running = true;
                    asio::co_spawn(io, run_script(ws, index, wake, script), asio::detached);
                }
            } else if (options.listener) {
                // A demo's dictations would pile up here for the whole run.
                update(index, [&](Connection& c) { c.binary_bytes += payload.size(); });
                // Moved after its size was added above; the other way round would count zero
                // bytes.
                script->audio.push_back(std::move(payload));
            } else {
                update(index, [&](Connection& c) {
                    c.binary_bytes += payload.size();
                    c.binary_frames.push_back(payload);
                });
                tell({{"event", "binary"}, {"bytes", payload.size()}});
            }
            // Ends the script's wait, if it is in one. A cancel with nobody waiting leaves no
            // trace, which is why the script checks its state before each wait.
            wake->cancel();
        }
    }

    // Stays at 0 when there is a listener, since its frames are counted in bytes but not stored.
    std::size_t frames(std::size_t index) const {
        std::lock_guard lock(mutex);
        return connections[index].binary_frames.size();
    }
    std::size_t bytes(std::size_t index) const {
        std::lock_guard lock(mutex);
        return connections[index].binary_bytes;
    }

    // What the reading and the writing coroutine of one connection tell each other. `serve` sets
    // `started`, `running` and `alive`; the script sets `deaf` and clears `running`, and `done`
    // wakes a `serve` that waits for that.
    struct ScriptState {
        explicit ScriptState(asio::io_context& io) : done(io) {}
        bool started = false;
        bool running = false;
        bool alive = true;
        bool deaf = false;
        asio::steady_timer done;
        std::deque<std::string> audio; // frames the listener has not heard yet
    };

    // `ws` lives in `serve`, which waits for the script to end before it returns.
    template <class Ws>
    asio::awaitable<void> run_script(Ws& ws,
                                     std::size_t index,
                                     std::shared_ptr<asio::steady_timer> wake,
                                     std::shared_ptr<ScriptState> script) {
        // A listener takes the place of the script, whose steps are then not played.
        if (options.listener) {
            co_await listen(ws, wake, *script);
        } else {
            co_await play(ws, index, wake, *script);
        }
        // Cleared before the cancel, so that `serve` finds the script over when it wakes.
        script->running = false;
        script->done.cancel();
    }

    // Hears the audio as it comes and says what it heard. The client never says that its audio ended:
    // a pause in the frames is taken as the end of an utterance, as a live recogniser takes silence.
    template <class Ws>
    asio::awaitable<void> listen(Ws& ws, std::shared_ptr<asio::steady_timer> wake, ScriptState& script) {
        // Each connection gets its own, so words from two clients do not mix.
        const std::unique_ptr<Listener> listener = options.listener();
        auto last_frame = std::chrono::steady_clock::now();
        while (script.alive) {
            std::vector<Heard> heard;
            // Takes in everything queued before sending, so that a slow recogniser catches up.
            while (!script.audio.empty()) {
                const std::string frame = std::move(script.audio.front());
                script.audio.pop_front();
                for (Heard& words : listener->hear(frame)) {
                    heard.push_back(std::move(words));
                }
                // Read after the frame was heard, so the time spent recognising it does not count
                // as a pause.
                last_frame = std::chrono::steady_clock::now();
            }
            const auto paused_at = last_frame + options.pause;
            // Nothing new may have been heard in this pass, words must be pending, and the pause
            // must be over. With a pause of 500 ms and the last frame at 10.0 s, the final words
            // go out from 10.5 s on.
            if (heard.empty() && listener->holds_words() && std::chrono::steady_clock::now() >= paused_at) {
                if (auto words = listener->finish()) {
                    heard.push_back(std::move(*words));
                }
            }
            for (const Heard& words : heard) {
                // Has to outlive the write, as the buffer passed on merely points at it.
                const std::string message = transcription(words.words, words.is_final);
                ws.text(true);
                auto [ec, written] = co_await ws.async_write(asio::buffer(message), use_tuple);
                (void)written;
                if (ec) {
                    co_return;
                }
                tell({{"event", "heard"}, {"words", words.words}, {"is_final", words.is_final}});
            }
            // Frames that came while the words went out are heard before any wait.
            if (!script.audio.empty() || !script.alive) {
                continue;
            }
            // With words pending the wait ends at the pause or at the next frame, whichever is
            // first; a time already past ends it at once. With none pending, just a frame or the
            // client's leaving ends it.
            wake->expires_at(listener->holds_words() ? paused_at : asio::steady_timer::time_point::max());
            co_await wake->async_wait(use_tuple);
        }
    }

    template <class Ws>
    asio::awaitable<void>
    play(Ws& ws, std::size_t index, std::shared_ptr<asio::steady_timer> wake, ScriptState& script) {
        // A reference, so that a change made by `serve` during a wait is seen here.
        const bool& alive = script.alive;
        for (const Step& step : options.script) {
            // Both thresholds must be reached. The timer carries no news of why it ended, so the
            // counts are checked again after each wake.
            while (alive && (frames(index) < step.after_frames || bytes(index) < step.after_bytes)) {
                wake->expires_at(asio::steady_timer::time_point::max());
                co_await wake->async_wait(use_tuple);
            }
            // The client's leaving does not cut this delay short; it is noticed at the top of the
            // loop below.
            if (step.delay.count() > 0 && alive) {
                asio::steady_timer pause(io, step.delay);
                co_await pause.async_wait(use_tuple);
            }
            for (bool again = true; again;) {
                if (!alive) {
                    co_return;
                }
                // Taken before the write, so that frames arriving during it count as new. If 4
                // were seen and 7 are there afterwards, the step repeats at once, but one time and
                // not three.
                const std::size_t seen = frames(index);
                beast::error_code ec;
                switch (step.action) {
                case Step::Action::Text:
                case Step::Action::Binary:
                    ws.text(step.action == Step::Action::Text);
                    std::tie(ec, std::ignore) =
                        co_await ws.async_write(asio::buffer(step.payload), use_tuple);
                    if (!ec && step.action == Step::Action::Text && !step.every_frame) {
                        // When the words went out, for the program's share of a paste.
                        tell({{"event", "sent"}});
                    }
                    break;
                case Step::Action::Close:
                    std::tie(ec) = co_await ws.async_close(websocket::close_code::normal, use_tuple);
                    co_return;
                case Step::Action::Drop:
                    // Goes below the WebSocket and any TLS layer, so neither gets to say goodbye.
                    beast::get_lowest_layer(ws).socket().close(ec);
                    co_return;
                case Step::Action::Deafen:
                    script.deaf = true;
                    break;
                }
                if (ec) {
                    co_return;
                }
                // A step for every frame repeats until the client goes or a write fails, so the
                // steps after it are not reached.
                again = step.every_frame;
                while (again && alive && frames(index) <= seen) {
                    wake->expires_at(asio::steady_timer::time_point::max());
                    co_await wake->async_wait(use_tuple);
                }
            }
        }
    }
};

// The port is bound and listening before the constructor returns, so a client may connect straight
// away.
FakeRecogniser::FakeRecogniser(RecogniserOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        // A certificate given by the caller is kept; otherwise one is made for the name that
        // `url()` uses.
        if (impl_->options.certificate.cert_pem.empty()) {
            impl_->options.certificate = self_signed_certificate("localhost");
        }
        impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        const auto& certificate = impl_->options.certificate;
        impl_->tls->use_certificate_chain(asio::buffer(certificate.cert_pem));
        impl_->tls->use_private_key(asio::buffer(certificate.key_pem), ssl::context::pem);
    }
    // Port 0 lets the system pick a free one, which `port()` then reads back.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), impl_->options.port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Spawned before the thread starts: `run` returns as soon as it has no work, and this gives it
    // some.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

// Open connections are cut off without a close. This must not run on the server's own thread, for
// example from the event callback, because a thread cannot join itself.
FakeRecogniser::~FakeRecogniser() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeRecogniser::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeRecogniser::url() const {
    // The TLS address uses the name and not the number, because the certificate made here is for
    // localhost and clients check it against the host they asked for.
    return (impl_->tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port());
}

const Certificate& FakeRecogniser::certificate() const { return impl_->options.certificate; }

// A copy, so the caller can look at it without the lock while the connections go on.
std::vector<Connection> FakeRecogniser::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}

// `done` is checked at once and again after each update; false means that the limit passed without
// it holding. It runs with the lock held, so it must not call `connections()`, which takes the
// same mutex.
bool FakeRecogniser::wait_for(const std::function<bool(const std::vector<Connection>&)>& done,
                              std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return done(impl_->connections); });
}

// Replaces any earlier callback, and an empty one stops the reports. Events from before the call
// are not repeated.
void FakeRecogniser::on_event(std::function<void(const std::string&)> fn) {
    std::lock_guard lock(impl_->mutex);
    impl_->listener = std::move(fn);
}

} // namespace fake
