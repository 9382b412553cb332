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
    EXPECT_TRUE(base::is_blank(" \u00A0\u3000\u0085"));
    EXPECT_FALSE(base::is_blank(" a "));
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(base::is_valid_utf8("plain é ∑ 😀"));
    EXPECT_FALSE(base::is_valid_utf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(base::is_valid_utf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(base::is_valid_utf8("\xE2\x82"));     // cut short
}

} // namespace
