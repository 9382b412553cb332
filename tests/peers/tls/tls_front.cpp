/*
 * Accepts TLS connections on a loopback port and relays their decrypted bytes to and from a plain
 * TCP server on `target_port`. One coroutine accepts and starts a relay for each connection; a
 * relay does the handshake, connects to the server and runs two pumps, one for each direction. All
 * of them run on the single thread that drives the io_context, which the constructor starts last
 * and the destructor stops and joins.
 */
#include "tls/tls_front.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <thread>

namespace fake {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Operations awaited with this return their error code as the first tuple element instead of
// throwing, so a disconnect is an ordinary branch.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Copies what `from` reads to `to` until `from` ends or fails.
template <class From, class To> asio::awaitable<void> pump(From& from, To& to) {
    // The next read waits until the whole chunk is written, so one buffer is enough and a slow
    // receiver slows the sender.
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        auto [ec, read] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec) {
            co_return;
        }
        auto [e2, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), read), use_tuple);
        (void)written;
        if (e2) {
            co_return;
        }
    }
}

} // namespace

// `io` is declared before `acceptor`, which is constructed from it and has to be destroyed first.
struct TlsFront::Impl {
    std::uint16_t target_port = 0;
    Certificate certificate;
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;

    asio::awaitable<void> relay(tcp::socket socket) {
        ssl::stream<tcp::socket> client(std::move(socket), tls);
        auto [ec] = co_await client.async_handshake(ssl::stream_base::server, use_tuple);
        if (ec) {
            co_return; // the client refused our certificate, as it should when it does not trust it
        }
        tcp::socket server(io);
        auto [e2] =
            co_await server.async_connect({asio::ip::make_address("127.0.0.1"), target_port}, use_tuple);
        if (e2) {
            co_return;
        }
        using namespace asio::experimental::awaitable_operators;
        // Ends as soon as either pump returns, and cancels the other. A pump returns normally on
        // an error too, so a disconnect on either side ends both.
        co_await (pump(client, server) || pump(server, client));
        // The server's reply is out: end the TLS session as a server does, then the connection.
        co_await client.async_shutdown(use_tuple);
        boost::system::error_code ignored;
        server.close(ignored);
    }

    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec) {
                co_return;
            }
            asio::co_spawn(io, relay(std::move(socket)), asio::detached);
        }
    }
};

TlsFront::TlsFront(std::uint16_t target_port, Certificate certificate) : impl_(std::make_unique<Impl>()) {
    impl_->target_port = target_port;
    // An empty `cert_pem`, as in the default argument, means that no certificate was given.
    impl_->certificate =
        certificate.cert_pem.empty() ? self_signed_certificate("localhost") : std::move(certificate);
    impl_->tls.use_certificate_chain(asio::buffer(impl_->certificate.cert_pem));
    impl_->tls.use_private_key(asio::buffer(impl_->certificate.key_pem), ssl::context::pem);
    // Port 0 lets the system pick a free port; port() reads the chosen one back from the bound
    // socket.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Spawned before the thread starts: run() returns at once when the context has no work.
    asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TlsFront::~TlsFront() {
    // stop() makes run() return without waiting for open connections. The join has to finish
    // before `impl_` goes, as the thread uses it through a raw pointer.
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t TlsFront::port() const { return impl_->acceptor.local_endpoint().port(); }

const Certificate& TlsFront::certificate() const { return impl_->certificate; }

std::string TlsFront::base_url() const { return "https://localhost:" + std::to_string(port()); }

} // namespace fake
