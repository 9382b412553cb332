/*
 * Checks, as exact strings, the listen URL built from an advertised recogniser address, a token
 * and a language, the form encoding used for its query values, and the JSON context handed to the
 * recogniser. Whole strings are compared, so a change in parameter order, escaping or key order
 * fails here. No socket or runtime is involved.
 */
#include "base/json.hpp"
#include "stream/listen_url.hpp"
#include "stream/recognition_context.hpp"

#include <gtest/gtest.h>

namespace stream {
namespace {

api::Stt
stt_at(std::string websocket_url, std::string environment = "prod", std::string service = "dictation") {
    api::Stt stt;
    stt.websocket_url = std::move(websocket_url);
    stt.environment = std::move(environment);
    stt.service = std::move(service);
    return stt;
}

TEST(ListenUrl, BuildsTheQueryInItsOrder) {
    struct Case {
        api::Stt stt;
        std::string token;
        std::string language;
        std::string url;
    };
    // Trailing slashes go before the path is added, so "/base///" gives "/base/v1/listen". An
    // empty value keeps its key and "=", and encounter_id is empty throughout.
    const std::vector<Case> cases = {
        {stt_at("wss://stt.example.com"), "tok", "en",
         "wss://stt.example.com/v1/"
         "listen?access_token=tok&encounter_id=&language=en&env=prod&service=dictation"},
        {stt_at("wss://stt.example.com/base///"), "tok", "en",
         "wss://stt.example.com/base/v1/"
         "listen?access_token=tok&encounter_id=&language=en&env=prod&service=dictation"},
        {stt_at("wss://stt.example.com:8443/", "", ""), "t", "de",
         "wss://stt.example.com:8443/v1/listen?access_token=t&encounter_id=&language=de&env=&service="},
        {stt_at("ws://127.0.0.1:9/", "a b", "Größe/ß"), "a+b=c&d", "en US",
         "ws://127.0.0.1:9/v1/listen?access_token=a%2Bb%3Dc%26d&encounter_id=&language=en+US&env=a+b"
         "&service=Gr%C3%B6%C3%9Fe%2F%C3%9F"},
        {stt_at("wss://h", "*-._~!'()", "%"), "", "",
         "wss://h/v1/listen?access_token=&encounter_id=&language=&env=*-._%7E%21%27%28%29&service=%25"},
    };
    for (const auto& c : cases) {
        auto url = listen_url(c.stt, c.token, c.language);
        ASSERT_TRUE(url) << url.error().chain();
        EXPECT_EQ(url->buffer(), c.url);
    }
}

TEST(ListenUrl, RefusesAnAddressThatIsNotAbsolute) {
    for (std::string bad : {"", "stt.example.com", "///", "wss://exa mple.com/"}) {
        auto url = listen_url(stt_at(bad), "secret-token", "en");
        ASSERT_FALSE(url) << bad;
        // The message quotes the address with its trailing slashes already trimmed: "///" shows as
        // nothing, so that message starts with a space.
        std::string shown = bad;
        while (!shown.empty() && shown.back() == '/') {
            shown.pop_back();
        }
        EXPECT_EQ(url.error().message(), shown + " is not a usable recogniser URL");
        EXPECT_EQ(url.error().chain().find("secret-token"), std::string::npos);
    }
}

TEST(FormEncode, EncodesAsFormsDo) {
    EXPECT_EQ(form_encode("azAZ09*-._"), "azAZ09*-._");
    EXPECT_EQ(form_encode(" "), "+");
    EXPECT_EQ(form_encode("+&=/?#~"), "%2B%26%3D%2F%3F%23%7E");
    // Encoding works on bytes, not characters: é gives two escapes, and the control byte keeps its
    // leading zero.
    EXPECT_EQ(form_encode("\xC3\xA9\x01"), "%C3%A9%01");
}

TEST(RecognitionContext, IsWrittenByteForByte) {
    api::Stt stt;
    // Keys come out in alphabetical order, and an Stt left at its defaults gives "Medical" for
    // department and topic.
    EXPECT_EQ(
        base::json::dump_compact(recognition_context(stt)),
        R"({"department":"Medical","format":"structured medical dictation","stt_context":"","terms":[],)"
        R"("topic":"Medical"})");
    stt.department = "Zoo \"A\"";
    stt.topic = "T\\";
    stt.stt_context = "line\nnext\ttab\x01 é";
    // Terms keep the order they were given in; only object keys are sorted.
    stt.terms = {"b", "a", "ü"};
    EXPECT_EQ(base::json::dump_compact(recognition_context(stt)),
              R"({"department":"Zoo \"A\"","format":"structured medical dictation",)"
              R"("stt_context":"line\nnext\ttab\u0001 é","terms":["b","a","ü"],"topic":"T\\"})");
}

} // namespace
} // namespace stream
