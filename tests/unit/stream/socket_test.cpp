/*
 * Drives the WebSocket client directly against the fake recogniser, without the dictation layers
 * above it. A socket is connected on a strand, its sends and reads are awaited there, and the
 * fake's record of the connection is compared afterwards. Reading has three outcomes: an error, a
 * message (a close frame counts as one), or nothing when the stream ends without a close frame.
 * The later tests cover failed connections, certificate checks and a handshake given up halfway.
 */
#include "stream/socket.hpp"
#include "stream_fixture.hpp"
#include "support/trusted_certificate.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace stream::testing {
namespace {

namespace asio = base::asio;
using namespace std::chrono_literals;

// Blocks until the connection is made or has failed. The address has to be a well-formed absolute
// URI, because the parsed result is used without a check; cases for bad addresses therefore vary
// the scheme, host or path, not the syntax.
base::Result<std::shared_ptr<Socket>> connect(base::Runtime& runtime, const std::string& address) {
    return on_strand<base::Result<std::shared_ptr<Socket>>>(
        runtime,
        [address](asio::any_io_executor strand) -> base::Task<base::Result<std::shared_ptr<Socket>>> {
            // The parsed value only refers to the characters of the address, so an owning URL is
            // made from it for the connection.
            auto url = boost::urls::parse_absolute_uri(address);
            co_return co_await Socket::connect(boost::urls::url(*url), strand);
        });
}

using test::TrustedCertificate;

TEST(Socket, SpeaksBothWaysAndClosesWithoutACode) {
    fake::RecogniserOptions options;
    options.path = "/v1/listen";
    options.script = {fake::say(fake::transcription("hi", false), 1)};
    fake::FakeRecogniser recogniser(options);
    base::Runtime runtime;

    // The escaped plus sign must reach the server as it stands. Decoding and rewriting the query
    // on the way could turn it into a plain "+", which a form reads as a space.
    auto socket = connect(runtime, recogniser.url() + "/v1/listen?a=1&b=%2B");
    ASSERT_TRUE(socket) << socket.error().chain();
    // The lambda holds its own share of the socket, which keeps it alive while the coroutine is
    // suspended.
    auto read = on_strand<base::Result<std::optional<Message>>>(
        runtime, [s = *socket](auto) -> base::Task<base::Result<std::optional<Message>>> {
            if (auto sent = co_await s->send_text("{}"); !sent) {
                co_return base::fail(sent.error());
            }
            if (auto sent = co_await s->send_binary(std::string("\x01\x02\x03", 3)); !sent) {
                co_return base::fail(sent.error());
            }
            co_return co_await s->read();
        });
    ASSERT_TRUE(read) << read.error().chain();
    ASSERT_TRUE(*read);
    EXPECT_EQ((*read)->kind, Message::Kind::Text);
    EXPECT_EQ((*read)->payload, fake::transcription("hi", false));

    // The close is started on the socket's own executor, like its other work. It does not wait for
    // the other side, so the test then watches the fake until the connection has ended.
    base::block_on(runtime, asio::co_spawn((*socket)->executor(),
                                           [s = *socket]() -> base::Task<int> {
                                               s->close_without_waiting(1000ms);
                                               co_return 0;
                                           },
                                           asio::use_awaitable));
    ASSERT_TRUE(recogniser.wait_for([](const auto& c) { return c.size() == 1 && c[0].ended; }));
    const auto connection = recogniser.connections()[0];
    EXPECT_EQ(connection.target, "/v1/listen?a=1&b=%2B");
    EXPECT_EQ(connection.first_text, "{}");
    EXPECT_EQ(connection.binary_frames, (std::vector<std::string>{std::string("\x01\x02\x03", 3)}));
    EXPECT_TRUE(connection.client_closed);
    EXPECT_FALSE(connection.close_had_code);
}

TEST(Socket, ReportsACloseFrameAndAnEndedStream) {
    // A close frame is read as a message of kind Close, and a dropped connection as an empty
    // value. Neither is an error, so the caller has to tell them apart by looking at the value.
    for (auto step : {fake::close_socket(), fake::drop_socket()}) {
        fake::RecogniserOptions options;
        options.script = {step};
        fake::FakeRecogniser recogniser(options);
        base::Runtime runtime;
        auto socket = connect(runtime, recogniser.url() + "/v1/listen");
        ASSERT_TRUE(socket) << socket.error().chain();
        auto read = on_strand<base::Result<std::optional<Message>>>(
            runtime, [s = *socket](auto) -> base::Task<base::Result<std::optional<Message>>> {
                (void)co_await s->send_text("{}");
                co_return co_await s->read();
            });
        ASSERT_TRUE(read) << read.error().chain();
        if (step.action == fake::Step::Action::Close) {
            ASSERT_TRUE(*read);
            EXPECT_EQ((*read)->kind, Message::Kind::Close);
        } else {
            EXPECT_FALSE(*read);
        }
    }
}

TEST(Socket, RefusedHandshakeAndUnusableAddressesFail) {
    fake::FakeRecogniser recogniser;
    base::Runtime runtime;
    struct Case {
        std::string address;
        std::string error;
    };
    // Each case stops at a different stage: the handshake is refused, the scheme is not one for
    // WebSockets, nothing accepts the connection, or the name cannot be looked up. Names under
    // ".invalid" are reserved and never resolve.
    const std::vector<Case> cases = {
        {recogniser.url() + "/elsewhere", "WebSocket handshake failed"},
        {"http://127.0.0.1:1/v1/listen", "URL scheme not supported"},
        {"ws://127.0.0.1:1/v1/listen", "could not connect to 127.0.0.1"},
        {"ws://no-such-host.invalid/v1/listen", "failed to look up no-such-host.invalid"},
    };
    for (const auto& c : cases) {
        // A token is added to every address, so an error that quoted the full address at any of
        // these stages would show it.
        auto socket = connect(runtime, c.address + "?access_token=secret");
        ASSERT_FALSE(socket) << c.address;
        EXPECT_EQ(socket.error().message().rfind(c.error, 0), 0u) << socket.error().chain();
        EXPECT_EQ(socket.error().chain().find("secret"), std::string::npos);
    }
}

TEST(Socket, VerifiesTheRecognisersCertificate) {
    fake::RecogniserOptions options;
    options.tls = true;
    fake::FakeRecogniser recogniser(options);
    // One runtime serves all four connections, so a trust decision remembered from an earlier one
    // would show up as a wrong result later.
    base::Runtime runtime;

    auto untrusted = connect(runtime, recogniser.url() + "/v1/listen");
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().message(), "TLS handshake failed");
    // The cause is checked too, because the outer message is the same for any TLS failure.
    EXPECT_NE(untrusted.error().chain().find("certificate verify failed"), std::string::npos)
        << untrusted.error().chain();

    {
        // Trust lasts only as long as this object, so the closing brace withdraws it before the
        // last connection.
        TrustedCertificate trust(recogniser.certificate().cert_pem);
        auto trusted = connect(runtime, recogniser.url() + "/v1/listen");
        EXPECT_TRUE(trusted) << trusted.error().chain();

        // The same certificate does not name 127.0.0.1.
        auto other_name =
            connect(runtime, "wss://127.0.0.1:" + std::to_string(recogniser.port()) + "/v1/listen");
        ASSERT_FALSE(other_name);
        EXPECT_EQ(other_name.error().message(), "TLS handshake failed");
    }

    // Once the system trusts it no more, neither do we.
    auto withdrawn = connect(runtime, recogniser.url() + "/v1/listen");
    ASSERT_FALSE(withdrawn);
    EXPECT_NE(withdrawn.error().chain().find("certificate verify failed"), std::string::npos)
        << withdrawn.error().chain();
}

TEST(Socket, AnAbandonedHandshakeEndsAtOnce) {
    fake::RecogniserOptions options;
    options.handshake_delay = 3000ms;
    fake::FakeRecogniser recogniser(options);
    base::Runtime runtime;
    auto outcome =
        on_strand<std::string>(runtime, [url = recogniser.url()](auto strand) -> base::Task<std::string> {
            const std::string address = url + "/v1/listen";
            // The limit of 100 ms passes long before the fake answers at 3000 ms. An empty outer
            // value means that time ran out; otherwise it holds the connection's own result, which
            // the return below reports as "open" or as an error chain. The three cannot be
            // confused.
            auto socket = co_await base::with_timeout(
                Socket::connect(boost::urls::url(*boost::urls::parse_absolute_uri(address)), strand), 100ms);
            co_return !socket ? "abandoned" : *socket ? "open" : socket->error().chain();
        });
    EXPECT_EQ(outcome, "abandoned");
    // Had the client waited for the answer, the handshake would have completed.
    const auto connections = recogniser.connections();
    // The fake has to have seen the connection, which shows that the attempt was given up during
    // the handshake and not before it reached the server.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_FALSE(connections[0].accepted);
}

} // namespace
} // namespace stream::testing
