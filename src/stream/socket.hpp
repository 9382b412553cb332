#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"

#include <boost/url/url.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace stream {

// One message from the recogniser. Pings and pongs are answered inside the socket and never surface.
struct Message {
    enum class Kind { Text, Binary, Close };
    Kind kind = Kind::Text;
    std::string payload; // text or binary payload; empty for a close frame
};

// A WebSocket client connection (RFC 6455), over TLS for "wss" with peer verification against the
// system's root certificates, SNI and the host-name check. The Beast types stay in socket.cpp.
//
// Threads: every call must come from coroutines that run on the socket's strand (`executor()`); one
// read and one send may be outstanding at the same time, never two of either.
class Socket {
  public:
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Resolves the host, connects on the address's port (else 443 for wss, 80 for ws), runs TLS for
    // wss and the client handshake with the address's path and query. The caller must be running on
    // `strand`, which the socket then uses. Cancelling the awaiting coroutine abandons the attempt. The
    // error texts are the client's own and never contain the address's query.
    static base::Task<base::Result<std::shared_ptr<Socket>>> connect(boost::urls::url url,
                                                                     base::asio::any_io_executor strand);

    base::asio::any_io_executor executor() const;

    // Writes one whole message.
    base::Task<base::Result<void>> send_text(std::string text);
    base::Task<base::Result<void>> send_binary(std::string bytes);

    // The next message. A close frame from the peer is answered and reported as Kind::Close; nothing
    // means the stream ended without one; an error is a failed read, as is a message longer than
    // base::json::MAX_TEXT_BYTES.
    base::Task<base::Result<std::optional<Message>>> read();

    // Sends a close frame without a status code or reason and returns at once. The connection stays
    // open in the background until the peer answers or `answer_limit` passes, then goes away with the
    // last reference. A failure to send is ignored.
    void close_without_waiting(std::chrono::milliseconds answer_limit);

    // Closes the transport now; a pending read ends with an error.
    void drop();

    struct Impl;

  private:
    explicit Socket(std::shared_ptr<Impl> impl);
    base::Task<base::Result<void>> send(std::string payload, bool text);
    std::shared_ptr<Impl> impl_; // shared with a close that is still under way
};

} // namespace stream
