/*
 * Pins the text helpers: trimming and blank checks by Unicode white space, UTF-8 validation,
 * shortening with an ellipsis, and Base64 both ways. Bytes that are not UTF-8 are kept by trim and
 * counted one by one by shorten.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, TrimsUnicodeWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"  hello \n", "hello"},
        {"\u00A0hi\u3000", "hi"},
        {"\u2028\u2029\u205F x y \u202F", "x y"},
        {"\u200Bzero\u200B", "\u200Bzero\u200B"}, // zero width space is not White_Space
        {"\t\r\v\f", ""},
        {"\xff bad \xfe", "\xff bad \xfe"},
        {"é", "é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::trim(c.in), c.out) << c.in;
    }
    EXPECT_TRUE(base::is_blank(""));
    // U+0085, the next line control, counts as white space too, besides the no-break and the
    // ideographic space.
    EXPECT_TRUE(base::is_blank(" \u00A0\u3000\u0085"));
    EXPECT_FALSE(base::is_blank(" a "));
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(base::is_valid_utf8("plain é ∑ 😀"));
    EXPECT_FALSE(base::is_valid_utf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(base::is_valid_utf8("\xE2\x82"));     // cut short
}

TEST(Text, ShortensAtAWordEndNearTheLimit) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    // The ellipsis comes on top of the limit. With 16, the cut falls inside "four", so the text
    // goes back to the end of "three", 13 characters in; with 20, the only word end is after the
    // first letter, too far back, so all 20 are kept.
    const std::vector<Case> cases = {
        {"short enough", 12, "short enough"},
        {"one two three four", 16, "one two three\u2026"},
        // No word ends near the limit: cut where the limit is.
        {"a reallylongwordwithoutanyend", 20, "a reallylongwordwith\u2026"},
        // Code points are counted, and never split.
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 4, "\u00e9\u00e9\u00e9\u00e9\u2026"},
        {"\xff\xfe\xfd\xfc", 2, "\xff\xfe\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::shorten(c.in, c.max), c.out) << c.in;
    }
}

} // namespace

TEST(Text, Base64RoundTrips) {
    // RFC 4648's test vectors, and every byte value.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base::encode_base64(bytes), text) << bytes;
        const auto back = base::decode_base64(text);
        EXPECT_EQ(std::string(back.begin(), back.end()), bytes) << text;
    }
    std::string every;
    // An int, since an unsigned char would wrap before 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        every += static_cast<char>(b);
    }
    const auto back = base::decode_base64(base::encode_base64(every));
    EXPECT_EQ(std::string(back.begin(), back.end()), every);
}
