/*
 * Checks the text form of a session in both directions: render_session writes compact JSON in a
 * fixed key order, and parse_session reads it back. The reader is looser than the writer about
 * layout, taking keys in any order, unknown keys and trailing white space. It is strict about the
 * fields themselves, and gives an error rather than a partly filled session.
 */
#include "secrets/session.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SessionText, IsCompactWithTheFiveKeysInOrder) {
    // UINT64_MAX fits neither a signed 64-bit integer nor a double exactly, so a detour through
    // either would change expires_at.
    secrets::Session session{"a.b-c", "r\\1", UINT64_MAX, "q\"\xC3\xA9@example.com", std::nullopt};
    EXPECT_EQ(secrets::render_session(session),
              R"({"access_token":"a.b-c","refresh_token":"r\\1","expires_at":18446744073709551615,)"
              "\"email\":\"q\\\"\xC3\xA9@example.com\",\"full_name\":null}");
    // The space ends the hex escape, so the byte is 0x01. JSON forbids it raw, hence the escaped
    // form expected below.
    session.full_name = "Dr \x01 Who";
    EXPECT_EQ(secrets::render_session(session).substr(secrets::render_session(session).find("\"full_name\"")),
              R"("full_name":"Dr \u0001 Who"})");
    auto back = secrets::parse_session(secrets::render_session(session));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, session);
}

TEST(SessionText, ReadsAnyOrderAndSkipsUnknownKeys) {
    auto session = secrets::parse_session(
        R"({"email":"e","extra":{"x":[1]},"expires_at":0,"refresh_token":"r","access_token":"a"}  )"
        "\n");
    ASSERT_TRUE(session) << session.error().message();
    EXPECT_EQ(*session, (secrets::Session{"a", "r", 0, "e", std::nullopt}));
    EXPECT_EQ(secrets::render_session(*session),
              R"({"access_token":"a","refresh_token":"r","expires_at":0,"email":"e","full_name":null})");

    // An explicit null and an absent full_name must read as the same session, one without a name.
    auto null_name = secrets::parse_session(
        R"({"access_token":"a","refresh_token":"r","expires_at":0,"email":"e","full_name":null})");
    ASSERT_TRUE(null_name);
    EXPECT_EQ(*null_name, *session);
}

class UnreadableSession : public testing::TestWithParam<std::string> {};

TEST_P(UnreadableSession, IsRefused) { EXPECT_FALSE(secrets::parse_session(GetParam())) << GetParam(); }

// 18446744073709551616 is one more than expires_at can hold, and 1e3 is refused although it equals
// 1000: only plain digits count.
INSTANTIATE_TEST_SUITE_P(
    Texts,
    UnreadableSession,
    testing::Values(
        R"({"access_token":"a","refresh_token":"r","expires_at":0})",
        R"({"access_token":"a","refresh_token":"r","expires_at":-1,"email":"e"})",
        R"({"access_token":"a","refresh_token":"r","expires_at":1.5,"email":"e"})",
        R"({"access_token":"a","refresh_token":"r","expires_at":1e3,"email":"e"})",
        R"({"access_token":"a","refresh_token":"r","expires_at":"5","email":"e"})",
        R"({"access_token":"a","refresh_token":"r","expires_at":18446744073709551616,"email":"e"})",
        R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":0,"email":"e"})",
        R"({"access_token":"a","refresh_token":"r","expires_at":0,"email":"e","full_name":5})",
        R"({"access_token":"a","refresh_token":"r","expires_at":0,"email":"e"} x)",
        R"(["a","r",0,"e",null])",
        "",
        "null"));

} // namespace
