#include "api/api_client.hpp"
#include "api/auth.hpp"
#include "api/bootstrap.hpp"
#include "api/device.hpp"
#include "base/durations.hpp"
#include "service/fake_service.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/hostile_inputs.hpp"
#include "support/trusted_certificate.hpp"
#include "tls/tls_front.hpp"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;

constexpr bool WINDOWS = std::string_view(ORVANE_OS_FAMILY) == "windows";

class ServiceClient : public testing::Test {
  protected:
    void SetUp() override { test::set_env("HOSTNAME", "PC-17"); }
    void TearDown() override {
        base::set_durations(base::Durations{});
        test::unset_env("HOSTNAME");
    }

    template <class T> T run(base::Task<T> task) { return base::block_on(runtime_, std::move(task)); }

    api::ApiClient client(std::string suffix = "") {
        auto built = api::ApiClient::create(service_.base_url() + suffix);
        EXPECT_TRUE(built);
        return *built;
    }

    void shorten_requests(std::chrono::milliseconds limit) {
        base::Durations d;
        d.request = limit;
        base::set_durations(d);
    }

    fake::Request only_request() {
        auto requests = service_.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? fake::Request{} : requests.front();
    }

    base::Runtime runtime_{2, 2};
    fake::FakeService service_;
};

TEST_F(ServiceClient, SignInSendsTheCompactSortedBodyWithoutAuthorization) {
    auto session = run(api::log_in(client(), "ann@example.com", "p\"w\\1"));
    ASSERT_TRUE(session) << session.error().chain();
    const auto request = only_request();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/v1/auth/login");
    EXPECT_EQ(request.body, R"x({"device_name":"Orvane Desktop ()x" ORVANE_OS_FAMILY
                            R"x( PC-17)","email":"ann@example.com","password":"p\"w\\1"})x");
    EXPECT_EQ(request.header("User-Agent"), "Orvane-Desktop/0.1.17");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

TEST_F(ServiceClient, EveryAccountEndpointSendsItsBody) {
    ASSERT_TRUE(run(api::verify_code(client(), "ann@example.com", "123456")));
    ASSERT_TRUE(run(api::request_code(client(), "ann@example.com")));
    secrets::Session current{"old-access", "old-refresh", 0, "ann@example.com", std::nullopt};
    ASSERT_TRUE(run(api::refresh_session(client(), current)));
    ASSERT_TRUE(run(api::log_out(client(), "old-refresh")));

    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/api/v1/auth/passwordless_verify");
    EXPECT_EQ(requests[0].body, R"x({"device_name":"Orvane Desktop ()x" ORVANE_OS_FAMILY
                                R"x( PC-17)","email":"ann@example.com","otp":"123456"})x");
    EXPECT_EQ(requests[1].target, "/api/v1/auth/passwordless");
    EXPECT_EQ(requests[1].body, R"({"email":"ann@example.com","platform":"desktop"})");
    EXPECT_EQ(requests[2].target, "/api/v1/auth/refresh");
    EXPECT_EQ(requests[2].body, R"({"refresh_token":"old-refresh"})");
    EXPECT_EQ(requests[3].method, "DELETE");
    EXPECT_EQ(requests[3].target, "/api/v1/auth/logout");
    EXPECT_EQ(requests[3].body, R"({"refresh_token":"old-refresh"})");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.target;
        EXPECT_EQ(request.header("User-Agent"), "Orvane-Desktop/0.1.17") << request.target;
    }
}

TEST_F(ServiceClient, DictationEndpointsCarryTheBearer) {
    ASSERT_TRUE(run(api::fetch_bootstrap(client(), "tok-1")));
    api::DesktopPreferences prefs;
    prefs.sounds = false;
    prefs.hotkey_key = "F9";
    ASSERT_TRUE(run(api::patch_preferences(client(), "tok-1", prefs)));

    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/v1/dictation/bootstrap");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[1].method, "PATCH");
    EXPECT_EQ(requests[1].body, R"({"preferences":{"hotkey_key":"F9","sounds":false}})");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-1");
}

TEST_F(ServiceClient, BaseAddressesLoseTrailingSlashesAndKeepTheirPath) {
    EXPECT_EQ(client("///").base_url(), service_.base_url());
    ASSERT_TRUE(run(api::fetch_bootstrap(client("///"), "t")));
    service_.set_default("GET", "/tenant/api/v1/dictation/bootstrap",
                         fake::json_reply(200, {{"default_language", "de"}}));
    auto record = run(api::fetch_bootstrap(client("/tenant/"), "t"));
    ASSERT_TRUE(record) << record.error().chain();
    EXPECT_EQ(record->default_language, "de");
    auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/dictation/bootstrap");
    EXPECT_EQ(requests[1].target, "/tenant/api/v1/dictation/bootstrap");
}

TEST_F(ServiceClient, NotFoundTextsComeBeforeTheReplyCheck) {
    const std::string base = service_.base_url();
    service_.script("GET", "/api/v1/dictation/bootstrap", fake::json_reply(404, {{"error", "ignored"}}));
    auto bootstrap = run(api::fetch_bootstrap(client("/"), "t"));
    ASSERT_FALSE(bootstrap);
    EXPECT_EQ(bootstrap.error().chain(),
              base + " is missing GET /api/v1/dictation/bootstrap \xE2\x80\x94 the server needs updating");

    service_.script("PATCH", "/api/v1/dictation/preferences", fake::json_reply(404, {{"error", "ignored"}}));
    auto pushed = run(api::patch_preferences(client(), "t", {}));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().message(), base + " does not keep desktop preferences yet");

    service_.script("POST", "/api/v1/auth/login", fake::json_reply(404, {{"detail", "nope"}}));
    auto login = run(api::log_in(client(), "a", "b"));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message(), "Request failed (404 Not Found)");

    for (const auto* endpoint : {&api::endpoints::STT_TOKEN, &api::endpoints::TRANSCRIBE,
                                 &api::endpoints::KEEP_DICTATION, &api::endpoints::WEB_SESSION}) {
        service_.script(std::string(endpoint->method), std::string(endpoint->path),
                        fake::json_reply(404, {}));
        auto reply = run(client().call(*endpoint, "t"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message(), fmt::format(fmt::runtime(endpoint->not_found), base));
    }
}

TEST_F(ServiceClient, RejectedRepliesGiveTheServiceText) {
    service_.script("POST", "/api/v1/auth/login", fake::json_reply(401, {{"error", "Wrong password"}}));
    auto login = run(api::log_in(client(), "a", "b"));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().chain(), "Wrong password");

    // The charset of the header decides, unless a byte-order mark overrides it.
    fake::Reply utf16 = fake::json_reply(422, {});
    utf16.body = std::string("\xFF\xFE{\0\"\0e\0r\0r\0o\0r\0\"\0:\0\"\0\xE9\0\"\0}\0", 28);
    utf16.content_type = "application/json; charset=utf-8";
    service_.script("POST", "/api/v1/auth/passwordless", utf16);
    auto code = run(api::request_code(client(), "a"));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message(), "\xC3\xA9");

    fake::Reply latin = fake::json_reply(400, {});
    latin.body = "{\"message\":\"caf\xE9 \x80\"}";
    latin.content_type = "text/plain; charset=ISO-8859-1";
    latin.reason = "Something Else";
    service_.script("POST", "/api/v1/auth/passwordless", latin);
    code = run(api::request_code(client(), "a"));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message(), "caf\xC3\xA9 \xE2\x82\xAC");

    fake::Reply moved = fake::json_reply(301, {});
    moved.headers.emplace_back("Location", service_.base_url() + "/elsewhere");
    moved.reason = "Gone Fishing";
    service_.script("POST", "/api/v1/auth/passwordless", moved);
    code = run(api::request_code(client(), "a"));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message(), "Request failed (301 Moved Permanently)");
    EXPECT_EQ(service_.requests().size(), 4u); // the redirect was not followed
}

TEST_F(ServiceClient, ABodyThatIsNotTheRecordIsADecodeError) {
    service_.script("GET", "/api/v1/dictation/bootstrap", fake::json_reply(200, nlohmann::json::object()));
    auto record = run(api::fetch_bootstrap(client(), "t"));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().chain(),
              "error decoding response body for url (" + service_.base_url() +
                  "/api/v1/dictation/bootstrap): missing field `default_language` at line 1 "
                  "column 2");
}

TEST_F(ServiceClient, HostileRepliesFailCleanly) {
    const std::string url = "(" + service_.base_url() + "/api/v1/dictation/bootstrap)";
    const std::string too_large =
        fmt::format("the reply body is larger than {} bytes", base::json::MAX_TEXT_BYTES);
    const std::string at_cap =
        "{\"default_language\":\"" + std::string(base::json::MAX_TEXT_BYTES - 23, 'x') + "\"}";
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string chain;
    };
    const std::vector<Case> cases = {
        // 600,000 nested arrays (1.2 MB): once a stack overflow when the tree was destroyed.
        {"nested record", 200, hostile::nested_arrays(600'000),
         "error decoding response body for url " + url + ": recursion limit exceeded at line 1 column 129"},
        {"nested error", 500, hostile::nested_arrays(600'000), "Request failed (500 Internal Server Error)"},
        // 5 MB of small values: once minutes of one thread's time each.
        {"long error", 500, hostile::small_values(5'000'000, "error"),
         "Request failed (500 Internal Server Error)"},
        {"long record", 200, hostile::small_values(5'000'000, "default_language"),
         "error reading response body for url " + url + ": " + too_large},
        {"one byte too long", 200, at_cap + " ",
         "error reading response body for url " + url + ": " + too_large},
    };
    for (const auto& c : cases) {
        fake::Reply reply = fake::json_reply(c.status, {});
        reply.body = c.body;
        service_.script("GET", "/api/v1/dictation/bootstrap", reply);
        auto record = run(api::fetch_bootstrap(client(), "t"));
        ASSERT_FALSE(record) << c.name;
        EXPECT_EQ(record.error().chain(), c.chain) << c.name;
    }
    // A reply as long as the cap is still read whole.
    ASSERT_EQ(at_cap.size(), base::json::MAX_TEXT_BYTES);
    fake::Reply reply = fake::json_reply(200, {});
    reply.body = at_cap;
    service_.script("GET", "/api/v1/dictation/bootstrap", reply);
    auto record = run(api::fetch_bootstrap(client(), "t"));
    ASSERT_TRUE(record) << record.error().chain();
    EXPECT_EQ(record->default_language.size(), base::json::MAX_TEXT_BYTES - 23);
}

TEST_F(ServiceClient, AFormPartThatCannotBeSetUpFailsUnderTheFormsPurposeAndSendsNothing) {
    struct Case {
        std::string content_type;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"audio/wav", true},
        {"audio/wav; codecs=1; name=\"dictation take 2\"", true},
        {"audio/wav\r\nX-Injected: 1", false},
        {"audio", false},
        {"audio/", false},
        {"audio/wav; codecs", false},
        {"", false},
    };
    for (const auto& c : cases) {
        service_.script("POST", "/api/v1/dictation/transcribe", fake::json_reply(200, {{"transcript", "x"}}));
        const std::size_t before = service_.requests().size();
        api::Form form{{api::FormPart{"audio", "RIFF", "dictation.wav", c.content_type}},
                       "preparing the audio upload"};
        auto reply = run(client().call(api::endpoints::TRANSCRIBE, "t", std::move(form)));
        EXPECT_EQ(service_.requests().size(), before + (c.sent ? 1 : 0)) << c.content_type;
        if (c.sent) {
            EXPECT_TRUE(reply) << c.content_type;
        } else {
            ASSERT_FALSE(reply) << c.content_type;
            EXPECT_EQ(
                reply.error().chain(),
                "preparing the audio upload: the content type of the form field `audio` is not a media type")
                << c.content_type;
        }
    }
}

TEST(DisplayUrl, LeavesOutTheWholeUserInformation) {
    struct Case {
        std::string url;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"https://ann:hunter2@app.orvane.ai/api/v1/auth/login", "https://app.orvane.ai/api/v1/auth/login"},
        {"https://ann@app.orvane.ai:8443/x?q=1", "https://app.orvane.ai:8443/x?q=1"},
        {"https://:secret@app.orvane.ai", "https://app.orvane.ai"},
        {"https://@app.orvane.ai/", "https://app.orvane.ai/"},
        {"https://app.orvane.ai/", "https://app.orvane.ai/"},
        {"http://127.0.0.1:9/a@b", "http://127.0.0.1:9/a@b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::display_url(c.url), c.shown) << c.url;
    }
}

TEST_F(ServiceClient, UnusableAddressesAreBuilderErrorsAndSendNothing) {
    for (const char* base : {"", "app.orvane.ai", "ftp://127.0.0.1", "http://"}) {
        auto built = api::ApiClient::create(base);
        ASSERT_TRUE(built) << base;
        auto login = run(api::log_in(*built, "a", "b"));
        ASSERT_FALSE(login) << base;
        EXPECT_EQ(login.error().message(), "builder error") << base;
    }
    EXPECT_TRUE(service_.requests().empty());
}

// An http: address another computer answers (an old or hand-made settings file) gets neither the
// password nor a token: nothing is sent there at all.
TEST_F(ServiceClient, ClearTextToAnotherComputerIsRefusedBeforeAnythingIsSent) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor other(io, {asio::ip::make_address("127.0.0.2"), 0});
    other.non_blocking(true);
    const std::string listening = "http://127.0.0.2:" + std::to_string(other.local_endpoint().port());
    shorten_requests(1s);
    for (const std::string& base :
         {listening, std::string("http://notes.example.org"), std::string("HTTP://LOCALHOST.example.org/"),
          std::string("http://[::2]")}) {
        SCOPED_TRACE(base);
        auto built = api::ApiClient::create(base);
        ASSERT_TRUE(built);
        auto login = run(api::log_in(*built, "ann@example.com", "hunter2"));
        ASSERT_FALSE(login);
        EXPECT_EQ(login.error().chain(), api::INSECURE_BASE_URL);
        auto record = run(api::fetch_bootstrap(*built, "secret-bearer"));
        ASSERT_FALSE(record);
        EXPECT_EQ(record.error().chain(), api::INSECURE_BASE_URL);
    }
    asio::ip::tcp::socket accepted(io);
    boost::system::error_code ec;
    other.accept(accepted, ec);
    EXPECT_EQ(ec, asio::error::would_block) << "a connection reached the other computer";

    // This computer in clear text, and https: anywhere, are used.
    for (const std::string& base : {service_.base_url(), std::string("https://127.0.0.1:9")}) {
        auto login = run(api::log_in(*api::ApiClient::create(base), "ann@example.com", "hunter2"));
        if (!login) {
            EXPECT_NE(login.error().chain(), api::INSECURE_BASE_URL) << base;
        }
    }
}

TEST_F(ServiceClient, TransportFailuresNameTheAddressAndTheirCause) {
    std::string closed_base;
    {
        fake::FakeService gone;
        closed_base = gone.base_url();
    }
    auto built = api::ApiClient::create(closed_base);
    ASSERT_TRUE(built);
    auto login = run(api::log_in(*built, "a", "hunter2-secret"));
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message(),
              "error sending request for url (" + closed_base + "/api/v1/auth/login)");
    EXPECT_NE(login.error().root(), login.error().message());
    EXPECT_EQ(login.error().chain().find("hunter2-secret"), std::string::npos);

    shorten_requests(300ms);
    fake::Reply slow = fake::json_reply(200, {{"default_language", "en"}});
    slow.delay_head = 3s;
    service_.script("GET", "/api/v1/dictation/bootstrap", slow);
    auto record = run(api::fetch_bootstrap(client(), "secret-bearer"));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(),
              "error sending request for url (" + service_.base_url() + "/api/v1/dictation/bootstrap)");
    EXPECT_EQ(record.error().root(), "operation timed out");
    EXPECT_EQ(record.error().chain().find("secret-bearer"), std::string::npos);
}

// Over HTTPS the client trusts the system's roots and nothing else, read anew for every request: a
// certificate whose authority is not among them is refused, in the same words on every system.
TEST_F(ServiceClient, OverHttpsOnlyTheSystemsRootsAreTrusted) {
    fake::TlsFront front(service_.port());
    auto ask = [&] {
        auto built = api::ApiClient::create(front.base_url());
        EXPECT_TRUE(built) << built.error().chain();
        return run(api::request_code(*built, "ann@example.com"));
    };
    auto refused = [&](const char* when) {
        auto reply = ask();
        ASSERT_FALSE(reply) << when;
        EXPECT_EQ(reply.error().message(),
                  "error sending request for url (" + front.base_url() + "/api/v1/auth/passwordless)")
            << when;
        EXPECT_EQ(reply.error().root(), "SSL certificate problem: self-signed certificate") << when;
    };
    refused("before the system trusts its authority");
    {
        test::TrustedCertificate trust(front.certificate().cert_pem);
        auto reply = ask();
        EXPECT_TRUE(reply) << reply.error().chain();
    }
    refused("once the system trusts it no more");
    EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(ServiceClient, ABodyThatStallsAfterThePassedHeadFailsTheRead) {
    // The head comes within the limit however loaded the machine; the body stalls far longer.
    shorten_requests(5s);
    fake::Reply stalled = fake::json_reply(200, {{"default_language", "en"}});
    stalled.body_split = 5;
    stalled.delay_body = 60s;
    service_.script("GET", "/api/v1/dictation/bootstrap", stalled);
    auto record = run(api::fetch_bootstrap(client(), "t"));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(),
              "error reading response body for url (" + service_.base_url() + "/api/v1/dictation/bootstrap)");
    EXPECT_EQ(record.error().root(), "operation timed out");

    // A failed reply whose body stalls counts as an empty body.
    stalled.status = 500;
    service_.script("POST", "/api/v1/auth/passwordless", stalled);
    auto code = run(api::request_code(client(), "a"));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().message(), "Request failed (500 Internal Server Error)");
}

TEST_F(ServiceClient, OperationsThatDoNotReadTheBodyEndAtTheHead) {
    // An operation that waited for the body would run out of time before it came.
    shorten_requests(test::EVENT_LIMIT);
    fake::Reply stalled = fake::json_reply(200, {{"ok", true}});
    stalled.body_split = 3;
    stalled.delay_body = 2 * test::EVENT_LIMIT;
    service_.script("PATCH", "/api/v1/dictation/preferences", stalled);
    EXPECT_TRUE(run(api::patch_preferences(client(), "t", {})));

    // The sign-out looks at nothing but the transport, whatever the status.
    stalled.status = 401;
    service_.script("DELETE", "/api/v1/auth/logout", stalled);
    EXPECT_TRUE(run(api::log_out(client(), "r")));
    service_.script("DELETE", "/api/v1/auth/logout", fake::json_reply(500, {{"error", "down"}}));
    EXPECT_TRUE(run(api::log_out(client(), "r")));

    api::Request request;
    request.method = "DELETE";
    request.path = "/api/v1/auth/logout";
    request.read = api::ReadBody::Never;
    service_.script("DELETE", "/api/v1/auth/logout", stalled);
    auto reply = run(client().send(request));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
    EXPECT_FALSE(reply->body_error);
}

TEST_F(ServiceClient, ACallerCanAbandonARequest) {
    fake::Reply slow = fake::json_reply(200, {{"default_language", "en"}});
    slow.delay_head = 20s;
    service_.script("GET", "/api/v1/dictation/bootstrap", slow);
    const auto started = std::chrono::steady_clock::now();
    auto answer = run(base::with_timeout(api::fetch_bootstrap(client(), "t"), 100ms));
    EXPECT_FALSE(answer);
    // Abandoning does not wait for the reply that would come after 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    auto next = run(api::fetch_bootstrap(client(), "t"));
    EXPECT_TRUE(next) << next.error().chain();
}

TEST_F(ServiceClient, UserInformationInTheAddressStaysOutOfErrorTexts) {
    const std::string base = "http://user:s3cret@127.0.0.1:" + std::to_string(service_.port());
    auto built = api::ApiClient::create(base);
    ASSERT_TRUE(built);
    service_.script("GET", "/api/v1/dictation/bootstrap", fake::json_reply(404, {}));
    auto record = run(api::fetch_bootstrap(*built, "t"));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(),
              fmt::format("http://127.0.0.1:{} is missing GET /api/v1/dictation/bootstrap "
                          "\xE2\x80\x94 the server needs updating",
                          service_.port()));
}

TEST_F(ServiceClient, TheFakeServiceTakesItsScriptAsJson) {
    service_.load_script(nlohmann::json::parse(R"({"routes": [{
        "method": "POST", "path": "/api/v1/auth/passwordless",
        "replies": [{"status": 429, "json": {"message": "Slow down"}, "content_type": "application/json"}],
        "default": {"status": 200, "body": "", "content_type": null}}]})"));
    auto first = run(api::request_code(client(), "a"));
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "Slow down");
    EXPECT_TRUE(run(api::request_code(client(), "a")));
    EXPECT_TRUE(run(api::request_code(client(), "a")));
}

TEST(DeviceLabel, NamesTheHost) {
    test::set_env("HOSTNAME", "PC-17");
    test::set_env("COMPUTERNAME", "OTHER");
    EXPECT_EQ(api::device_label(), "Orvane Desktop (" ORVANE_OS_FAMILY " PC-17)");
    // An empty variable counts as set; Windows keeps no empty variable, so there it is the unset case.
    test::set_env("HOSTNAME", "");
    EXPECT_EQ(api::device_label(), WINDOWS ? "Orvane Desktop (windows OTHER)" : "Orvane Desktop (linux )");
    test::unset_env("HOSTNAME");
    EXPECT_EQ(api::device_label(), "Orvane Desktop (" ORVANE_OS_FAMILY " OTHER)");
    // A name outside the ANSI code page comes through whole.
    test::set_env("COMPUTERNAME", "PC-\xE4\xB8\xAD\xC3\xA9");
    EXPECT_EQ(api::device_label(), "Orvane Desktop (" ORVANE_OS_FAMILY " PC-\xE4\xB8\xAD\xC3\xA9)");
    test::unset_env("COMPUTERNAME");
    EXPECT_EQ(api::device_label(),
              "Orvane Desktop (" ORVANE_OS_FAMILY " " + boost::asio::ip::host_name() + ")");
}

TEST(UnixNow, ReadsTheSystemClock) {
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const auto now = api::unix_now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
    EXPECT_EQ(api::saturating_add(UINT64_MAX - 5, 10), UINT64_MAX);
    EXPECT_EQ(api::saturating_add(5, 10), 15u);
}

} // namespace
