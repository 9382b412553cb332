/*
 * Carries WebSocket messages over plain TCP or TLS behind one interface. Connecting runs in
 * layers, each resting on the one before: name lookup, TCP, TLS for wss, then the WebSocket
 * handshake; a failure at any layer returns an error and lets the locals release what was opened.
 * The stream that results sits in a shared Impl, and sending, reading and closing reach it through
 * `visit`, which hides which of the two kinds it is. A connection ends either with a close
 * handshake that runs on in the background or by closing the transport outright.
 */
#include "stream/socket.hpp"

#include "base/json.hpp"
#include "platform/tls_roots.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <variant>

namespace stream {

namespace asio = base::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

using PlainStream = websocket::stream<tcp::socket>;
using TlsStream = websocket::stream<ssl::stream<tcp::socket>>;

// Makes an awaited operation return its error code as a value instead of throwing it, so the code
// has to be checked after each await.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

base::Error client_error(const beast::error_code& ec) { return base::Error(ec.message()); }

// Releases the reference d2i_X509 hands out. The store takes a reference of its own when it
// accepts a certificate, so freeing ours afterwards leaves the stored one valid.
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// The system's trust roots (platform::system_tls_roots: OpenSSL's default paths on Linux, the root store
// on Windows) and nothing older than TLS 1.2.
base::Result<std::unique_ptr<ssl::context>> client_context() {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    const auto roots = platform::system_tls_roots();
    if (!roots) {
        return base::fail(base::Error(roots.error()).context("loading the system's root certificates"));
    }
    beast::error_code ec;
    if (roots->default_paths) {
        context->set_default_verify_paths(ec);
        if (ec) {
            return base::fail(base::Error(ec.message()).context("loading the system's root certificates"));
        }
    }
    // Borrowed from the context, which keeps ownership; it must not be freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
    std::size_t added = 0;
    for (const std::string& der : roots->certificates) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        // d2i_X509 moves the pointer it is given past the bytes it parsed, hence a local pointer
        // for each certificate.
        std::unique_ptr<X509, X509Free> certificate(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
        // A certificate OpenSSL cannot read, or one the store holds already, is passed over.
        if (certificate && X509_STORE_add_cert(store, certificate.get()) == 1) {
            ++added;
        }
    }
    ERR_clear_error(); // what the passed-over ones left must not be taken for a later failure
    // Adding nothing is acceptable when the default paths are in use. Without them an empty store
    // would fail every verification later, with a less telling error.
    if (!roots->default_paths && added == 0) {
        return base::fail(base::Error("the system holds no root certificate")
                              .context("loading the system's root certificates"));
    }
    // Without this an OpenSSL client would complete the handshake even with a certificate that
    // does not verify.
    context->set_verify_mode(ssl::verify_peer, ec);
    if (ec) {
        return base::fail(client_error(ec));
    }
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    return context;
}

// SNI. SSL_set_tlsext_host_name is a macro with an old-style cast; this is what it expands to.
bool set_server_name(SSL* ssl, const std::string& host) {
    return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(host.c_str())) == 1;
}

// The request target of the handshake: path and query, never the fragment.
std::string request_target(boost::urls::url_view url) {
    std::string target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) {
        target += '?';
        target += url.encoded_query();
    }
    return target;
}

} // namespace

// The connection's state, shared so that a pending close can keep it alive after the Socket has
// gone. `connect` sets exactly one of `plain` and `tls`, and `visit` relies on that: with neither
// set it would dereference null.
struct Socket::Impl {
    asio::any_io_executor strand;
    std::unique_ptr<ssl::context> tls_context; // outlives the TLS stream below
    std::unique_ptr<PlainStream> plain;
    std::unique_ptr<TlsStream> tls;

    // `fn` is compiled for both stream types and must return the same type for each, since both
    // returns feed one deduced result.
    template <class F> decltype(auto) visit(F&& fn) {
        if (tls) {
            return fn(*tls);
        }
        return fn(*plain);
    }
};

Socket::Socket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Socket::~Socket() = default;

asio::any_io_executor Socket::executor() const { return impl_->strand; }

base::Task<base::Result<std::shared_ptr<Socket>>> Socket::connect(boost::urls::url url,
                                                                  asio::any_io_executor strand) {
    const auto scheme = url.scheme_id();
    if (scheme != boost::urls::scheme::ws && scheme != boost::urls::scheme::wss) {
        co_return base::fail("URL scheme not supported");
    }
    const bool secure = scheme == boost::urls::scheme::wss;
    // For an IPv6 literal this form has no brackets ("::1"), as the resolver and the certificate
    // check need it; the Host header below uses the encoded form, which keeps them ("[::1]").
    const std::string host = url.host_address();
    if (host.empty()) {
        co_return base::fail("URL has no host");
    }
    const std::string port = url.has_port() && !url.port().empty() ? std::string(url.port())
                             : secure                              ? std::string("443")
                                                                   : std::string("80");
    // The Host header names the port only when the address does.
    const std::string host_header = url.has_port() && !url.port().empty()
                                        ? std::string(url.encoded_host_and_port())
                                        : std::string(url.encoded_host());

    tcp::resolver resolver(strand);
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, port, use_tuple);
    if (resolve_ec) {
        co_return base::fail(fmt::format("failed to look up {}: {}", host, resolve_ec.message()));
    }
    tcp::socket transport(strand);
    // Tries the resolved endpoints in turn until one accepts, so the error is reported only when
    // none did.
    auto [connect_ec, endpoint] = co_await asio::async_connect(transport, endpoints, use_tuple);
    if (connect_ec) {
        co_return base::fail(fmt::format("could not connect to {}: {}", host, connect_ec.message()));
    }
    (void)endpoint;

    auto impl = std::make_shared<Impl>();
    impl->strand = strand;
    const std::string target = request_target(url);
    beast::error_code ec;
    if (secure) {
        auto context = client_context();
        if (!context) {
            co_return base::fail(std::move(context.error()));
        }
        // The context must be in its final place first, because the TLS stream built next refers
        // to it.
        impl->tls_context = std::move(*context);
        impl->tls = std::make_unique<TlsStream>(std::move(transport), *impl->tls_context);
        auto& tls = impl->tls->next_layer();
        // SNI carries DNS names only, so it is left out for an IP literal; the certificate is
        // still checked against the host below.
        if (url.host_type() == boost::urls::host_type::name && !set_server_name(tls.native_handle(), host)) {
            co_return base::fail("could not set the TLS server name");
        }
        // Peer verification alone accepts a trusted chain issued for some other host; this ties
        // the certificate to `host`. It must be set before the handshake, which is when it runs.
        tls.set_verify_callback(ssl::host_name_verification(host));
        std::tie(ec) = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
        if (ec) {
            co_return base::fail(base::Error(ec.message()).context("TLS handshake failed"));
        }
        std::tie(ec) = co_await impl->tls->async_handshake(host_header, target, use_tuple);
    } else {
        impl->plain = std::make_unique<PlainStream>(std::move(transport));
        std::tie(ec) = co_await impl->plain->async_handshake(host_header, target, use_tuple);
    }
    if (ec) {
        co_return base::fail(base::Error(ec.message()).context("WebSocket handshake failed"));
    }
    // The recogniser's results are small records; a longer message fails the read (Beast's default
    // is 16 MB).
    impl->visit([](auto& ws) { ws.read_message_max(base::json::MAX_TEXT_BYTES); });
    co_return std::shared_ptr<Socket>(new Socket(std::move(impl)));
}

base::Task<base::Result<void>> Socket::send_text(std::string text) { return send(std::move(text), true); }

base::Task<base::Result<void>> Socket::send_binary(std::string bytes) {
    return send(std::move(bytes), false);
}

// The payload is taken by value so that it lives in the coroutine's frame until the write
// completes; the Asio buffer merely points at it. The text flag sets the type of the message about
// to be written. Beast allows one write at a time, so a send must finish before the next begins.
base::Task<base::Result<void>> Socket::send(std::string payload, bool text) {
    auto [ec, n] = co_await impl_->visit([&](auto& ws) {
        ws.text(text);
        return ws.async_write(asio::buffer(payload), use_tuple);
    });
    (void)n;
    if (ec) {
        co_return base::fail(client_error(ec));
    }
    co_return base::Result<void>{};
}

// Waits for one whole message. A finished close handshake comes back as a Close message, a
// transport that ended without one as an empty optional, and other failures as errors. Beast
// permits a read alongside a write, but not two reads at once.
base::Task<base::Result<std::optional<Message>>> Socket::read() {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await impl_->visit([&](auto& ws) { return ws.async_read(buffer, use_tuple); });
    (void)n;
    if (ec == websocket::error::closed) {
        co_return Message{Message::Kind::Close, {}};
    }
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        co_return std::optional<Message>();
    }
    if (ec == websocket::error::message_too_big) {
        co_return base::failf("a message was larger than {} bytes", base::json::MAX_TEXT_BYTES);
    }
    if (ec) {
        co_return base::fail(client_error(ec));
    }
    // The stream remembers the type of the latest message only, so it is asked before another read
    // starts.
    const bool text = impl_->visit([](auto& ws) { return ws.got_text(); });
    co_return Message{text ? Message::Kind::Text : Message::Kind::Binary,
                      beast::buffers_to_string(buffer.data())};
}

void Socket::close_without_waiting(std::chrono::milliseconds answer_limit) {
    // The shared Impl rides along in the handler, so the connection lives until the close completes:
    // the peer's answer, the limit (Beast then drops the transport) or a failed send.
    auto keep = impl_;
    keep->visit([&](auto& ws) {
        // The current options are read first so that only the handshake limit changes and the idle
        // settings stay as they were.
        websocket::stream_base::timeout limits;
        ws.get_option(limits);
        limits.handshake_timeout = answer_limit; // also bounds the closing handshake
        ws.set_option(limits);
        ws.async_close(websocket::close_reason{}, [keep](const beast::error_code&) {});
    });
}

// Closes the TCP socket at once, with no close frame or TLS shutdown. Operations still pending
// complete with an error, which ends a waiting read. A failure to close is ignored, as nothing is
// left to do about it.
void Socket::drop() {
    impl_->visit([](auto& ws) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
    });
}

} // namespace stream
