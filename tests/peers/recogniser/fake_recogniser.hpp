#pragma once

#include "support/eventually.hpp"
#include "tls/certificate.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A loopback speech recogniser speaking the WebSocket protocol of the live dictation: it checks the
// listen address, records what the client sends and answers with a script, or, in the demo's mode, with
// what a listener heard in the audio. Runs on a thread of its own; every method may be called from any
// thread.
namespace fake {

// One thing the recogniser does once the client's first text message (the context) has arrived.
// Steps run in order; each waits until `after_frames` binary frames and `after_bytes` bytes of them
// have come in on the connection, then `delay` more, then acts. A step `every_frame` acts again after
// each further frame, until the connection ends (a recogniser that keeps answering).
struct Step {
    enum class Action {
        Text,   // send `payload` as a text message
        Binary, // send `payload` as a binary message
        Close,  // send a close frame (normal closure) and let the client answer
        Drop,   // end the TCP connection without a close frame
        Deafen, // stop reading the connection (after the message being read); it stays open
    };
    Action action = Action::Text;
    std::string payload;
    std::size_t after_frames = 0;
    std::chrono::milliseconds delay{0};
    std::size_t after_bytes = 0;
    bool every_frame = false;
};

Step say(std::string payload, std::size_t after_frames = 0, std::chrono::milliseconds delay = {});
Step close_socket(std::size_t after_frames = 0, std::chrono::milliseconds delay = {});
Step drop_socket(std::size_t after_frames = 0, std::chrono::milliseconds delay = {});
Step deafen(std::size_t after_frames = 0);

// Result messages in the two reply forms: a plain "transcription", or the first alternative of
// "channel".
std::string transcription(const std::string& words, bool is_final);
std::string alternative(const std::string& words, bool is_final);

// Words a listener heard: still open to change while the utterance goes on, or its final words.
struct Heard {
    std::string words;
    bool is_final = false;
};

// A speech recogniser for one connection of the demo's mode, fed its audio frames as they arrive. It is
// made on the recogniser's thread when the context message has come and used only there.
class Listener {
  public:
    virtual ~Listener() = default;
    // One binary frame: 16 kHz mono signed 16-bit little-endian samples. What it heard, in order.
    virtual std::vector<Heard> hear(std::string_view frame) = 0;
    // The audio paused or ended: the final words of the utterance in progress, when it holds any.
    virtual std::optional<Heard> finish() = 0;
    // Whether words were heard that have not been given as final yet.
    virtual bool holds_words() const = 0;
};

struct RecogniserOptions {
    std::uint16_t port = 0; // 0: a free port
    bool tls = false;
    Certificate certificate;                      // used with tls; a fresh one for "localhost" when empty
    std::chrono::milliseconds handshake_delay{0}; // between the upgrade request and the answer
    std::string path = "/v1/listen";              // other paths are refused with 404
    std::optional<std::string> query;             // when set, any other query is refused with 403
    std::vector<Step> script;
    // When set, every connection gets a listener of its own instead of the script, and the audio frames
    // are not kept. Its final words are sent when it says an utterance ended, and when the audio pauses
    // for `pause` while it holds words (the client sends no end-of-audio message).
    std::function<std::unique_ptr<Listener>()> listener;
    std::chrono::milliseconds pause{300};
};

struct Connection {
    std::string target; // the request target, path and query as sent
    bool accepted = false;
    std::optional<std::string> first_text; // the context message
    std::vector<std::string> texts;        // every text message, the first included
    std::vector<std::string> binary_frames;
    std::size_t binary_bytes = 0; // of all the binary frames
    bool client_closed = false;   // a close frame came from the client
    bool close_had_code = false;  // ... and it carried a status code
    bool ended = false;           // the connection is over
};

class FakeRecogniser {
  public:
    explicit FakeRecogniser(RecogniserOptions options = {});
    ~FakeRecogniser();
    FakeRecogniser(const FakeRecogniser&) = delete;
    FakeRecogniser& operator=(const FakeRecogniser&) = delete;

    std::uint16_t port() const;
    // "ws://127.0.0.1:PORT", or "wss://localhost:PORT" with tls.
    std::string url() const;
    const Certificate& certificate() const;

    std::vector<Connection> connections() const;
    // Waits until `done` holds for the connections; false when the time ran out.
    bool wait_for(const std::function<bool(const std::vector<Connection>&)>& done,
                  std::chrono::milliseconds limit = test::EVENT_LIMIT) const;

    // Called on the recogniser's thread with one line per happening, for the standalone program.
    void on_event(std::function<void(const std::string&)> fn);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

} // namespace fake
