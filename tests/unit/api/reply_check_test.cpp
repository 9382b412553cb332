/*
 * Checks how an HTTP reply is turned into either a passed-through success or a message fit for the
 * user. The tests build replies in memory, so no request is sent. For a failure the body is
 * decoded to UTF-8 by its byte-order mark or charset, parsed as JSON, and searched for an error
 * text, with the status line as fallback. One test also captures the log, where a text too long to
 * show must appear in full.
 */
#include "api/reply_check.hpp"
#include "base/log.hpp"

#include <gtest/gtest.h>

namespace {

// Builds a reply by hand. Passing nullopt as the content type leaves the header out altogether,
// which differs from an empty header value.
api::Reply reply(int status, std::string body, std::optional<std::string> content_type = "application/json") {
    api::Reply r;
    r.url = "http://127.0.0.1/api";
    r.status = status;
    r.body = std::move(body);
    if (content_type) {
        r.headers.emplace_back("Content-Type", *content_type);
    }
    return r;
}

struct MessageCase {
    int status;
    std::string body;
    std::string expected;
};

class FailureMessage : public testing::TestWithParam<MessageCase> {};

// The message and the whole chain must be equal, so callers can show either one without an added
// prefix.
TEST_P(FailureMessage, FollowsTheErrorThenMessageRule) {
    const auto& c = GetParam();
    auto checked = api::check_response(reply(c.status, c.body));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), c.expected);
    EXPECT_EQ(checked.error().chain(), c.expected); // no context phrase of its own
}

// The error member wins whatever the key order, and its mere presence decides: null, a number or
// an object there gives the status fallback even if message holds a string. An empty error string
// is used as it is. Whitespace around the JSON is allowed, but trailing text makes the body
// invalid, so its error is ignored. A status with no known reason, such as 599 or 520, gets a
// placeholder in the fallback.
INSTANTIATE_TEST_SUITE_P(
    Rules,
    FailureMessage,
    testing::Values(
        MessageCase{401, R"({"error":"Wrong password"})", "Wrong password"},
        MessageCase{422, R"({"message":"Code expired"})", "Code expired"},
        MessageCase{400, R"({"message":"second","error":"first"})", "first"},
        MessageCase{400, R"({"error":null,"message":"ignored"})", "Request failed (400 Bad Request)"},
        MessageCase{400, R"({"error":12,"message":"ignored"})", "Request failed (400 Bad Request)"},
        MessageCase{400, R"({"error":{"text":"x"}})", "Request failed (400 Bad Request)"},
        MessageCase{403, R"({"error":""})", ""},
        MessageCase{403, R"({"detail":"x"})", "Request failed (403 Forbidden)"},
        MessageCase{502, "<html><body>Bad gateway</body></html>", "Request failed (502 Bad Gateway)"},
        MessageCase{599, "{}", "Request failed (599 <unknown status code>)"},
        MessageCase{413, "", "Request failed (413 Payload Too Large)"},
        MessageCase{500, R"(["error"])", "Request failed (500 Internal Server Error)"},
        MessageCase{500, R"("error")", "Request failed (500 Internal Server Error)"},
        MessageCase{500, R"({"error":"x"} trailing)", "Request failed (500 Internal Server Error)"},
        MessageCase{500, " \n {\"error\":\"spaced\"} \n", "spaced"},
        MessageCase{418, "{}", "Request failed (418 I'm a teapot)"},
        MessageCase{308, "", "Request failed (308 Permanent Redirect)"},
        MessageCase{451, "", "Request failed (451 Unavailable For Legal Reasons)"},
        MessageCase{511, "", "Request failed (511 Network Authentication Required)"},
        MessageCase{520, "", "Request failed (520 <unknown status code>)"}));

TEST(CheckResponse, AServicesLongErrorIsCutForThePageAndLoggedWhole) {
    // The loop and the final word make 4293 bytes, well past the limit. The text holds no quotes
    // or backslashes, so it can be pasted into the JSON below without escaping.
    std::string whole;
    for (int i = 0; i < 400; ++i) {
        whole += "detail " + std::to_string(i) + " ";
    }
    whole += "end";
    // The capture has to exist before the call, as the warning is logged while the message is
    // being made.
    base::log::Capture capture;
    const std::string shown = api::failure_message(reply(500, R"({"error":")" + whole + R"("})"));
    // The limit is 300 bytes of text plus 3 for the ellipsis, which is one character but three
    // bytes in UTF-8.
    EXPECT_LE(shown.size(), 300u + 3);
    ASSERT_TRUE(shown.ends_with("\u2026")) << shown;
    // Dropping those 3 bytes must leave an exact prefix of the original, so nothing but the cut
    // has changed the text.
    EXPECT_TRUE(whole.starts_with(shown.substr(0, shown.size() - 3))) << shown;
    EXPECT_TRUE(capture.contains(spdlog::level::warn, "orvane_desktop_lib::api",
                                 "the service's whole error text: " + whole));
}

// The body is not JSON, so a success that tried to parse it would show up here. 299 marks the
// upper end of the success range.
TEST(CheckResponse, PassesEverySuccessStatusUnread) {
    for (int status : {200, 201, 204, 299}) {
        auto checked = api::check_response(reply(status, "not json"));
        ASSERT_TRUE(checked) << status;
        EXPECT_EQ(checked->body, "not json");
    }
}

TEST(CheckResponse, AnUnreadableBodyCountsAsEmpty) {
    auto r = reply(503, R"({"error":"half)");
    // With a read error set, whatever part of the body did arrive is disregarded and the message
    // comes from the status alone.
    r.body_error = base::Error("operation timed out");
    EXPECT_EQ(api::failure_message(r), "Request failed (503 Service Unavailable)");
}

// A content type, the raw body bytes and the message expected in UTF-8. Bodies in UTF-16 contain
// zero bytes, so they are built with an explicit length: 14 code units make 28 bytes, or 30 with
// the byte-order mark.
struct CharsetCase {
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
};

class Charsets : public testing::TestWithParam<CharsetCase> {};

// Decoding is observed through the error text, so a wrong encoding shows either as different
// characters or as the status fallback. The fallback is right for iso-2022-kr, whose content is
// replaced as a whole and leaves no JSON to parse.
TEST_P(Charsets, DecodesTheBodyAsTheEncodingStandardDoes) {
    const auto& c = GetParam();
    EXPECT_EQ(api::failure_message(reply(400, c.body, c.content_type)), c.expected);
}

// {"error":"é€"} in several encodings.
INSTANTIATE_TEST_SUITE_P(
    Bodies,
    Charsets,
    testing::Values(
        // A byte-order mark overrides the label, and is dropped.
        CharsetCase{"application/json; charset=utf-8",
                    std::string("\xFF\xFE{\0\"\0e\0r\0r\0o\0r\0\"\0:\0\"\0\xE9\0\xAC\x20\"\0}\0", 30),
                    "\xC3\xA9\xE2\x82\xAC"},
        CharsetCase{std::nullopt,
                    std::string("\xFE\xFF\0{\0\"\0e\0r\0r\0o\0r\0\"\0:\0\"\0\xE9\x20\xAC\0\"\0}", 30),
                    "\xC3\xA9\xE2\x82\xAC"},
        CharsetCase{"text/plain; charset=utf-16le",
                    std::string("{\0\"\0e\0r\0r\0o\0r\0\"\0:\0\"\0\xE9\0\xAC\x20\"\0}\0", 28),
                    "\xC3\xA9\xE2\x82\xAC"},
        CharsetCase{"application/json", "\xEF\xBB\xBF{\"error\":\"\xC3\xA9\"}", "\xC3\xA9"},
        // The Latin-1 labels mean windows-1252: 0x80 is the euro sign.
        CharsetCase{"application/json; charset=iso-8859-1", "{\"error\":\"\xE9\x80\"}",
                    "\xC3\xA9\xE2\x82\xAC"},
        CharsetCase{"application/json; charset=\"US-ASCII\"", "{\"error\":\"\x80\x81\"}",
                    "\xE2\x82\xAC\xC2\x81"},
        CharsetCase{"application/json;charset=Latin1", "{\"error\":\"\x9F\"}", "\xC5\xB8"},
        // The other single-byte encodings.
        CharsetCase{"application/json; charset=koi8-u", "{\"error\":\"\xC1\xAE\"}", "\xD0\xB0\xD1\x9E"},
        CharsetCase{"application/json; charset=windows-1251", "{\"error\":\"\xC0\x88\"}",
                    "\xD0\x90\xE2\x82\xAC"},
        CharsetCase{"application/json; charset=windows-1250", "{\"error\":\"\x81\"}", "\xC2\x81"},
        CharsetCase{"application/json; charset=windows-1255", "{\"error\":\"\xCA\"}", "\xD6\xBA"},
        CharsetCase{"application/json; charset=iso-8859-2", "{\"error\":\"\xB1\"}", "\xC4\x85"},
        CharsetCase{"application/json; charset=iso-8859-6", "{\"error\":\"\xA1\"}", "\xEF\xBF\xBD"},
        CharsetCase{"application/json; charset=x-mac-cyrillic", "{\"error\":\"\xFF\"}", "\xE2\x82\xAC"},
        CharsetCase{"application/json; charset=shift_jis", "{\"error\":\"\x82\xA0\"}", "\xE3\x81\x82"},
        // Malformed UTF-8 becomes U+FFFD; an unknown label, or a header that is no media type, is UTF-8.
        CharsetCase{"application/json",
                    "{\"error\":\"a\xFF"
                    "b\xE2\x82\"}",
                    "a\xEF\xBF\xBD"
                    "b\xEF\xBF\xBD"},
        CharsetCase{"application/json; charset=klingon", "{\"error\":\"\xC3\xA9\"}", "\xC3\xA9"},
        CharsetCase{"charset=iso-8859-1", "{\"error\":\"\xC3\xA9\"}", "\xC3\xA9"},
        CharsetCase{"application/json; charset=iso-8859-1 \xC3\xA9", "{\"error\":\"\xC3\xA9\"}", "\xC3\xA9"},
        CharsetCase{"application/json; charset=iso-2022-kr", "{\"error\":\"x\"}",
                    "Request failed (400 Bad Request)"}));

} // namespace
