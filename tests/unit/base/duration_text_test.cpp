/*
 * Pins how short_form prints milliseconds: 1250 becomes 1.25s, 1200 drops its trailing zero, 300
 * stays in ms and zero turns into 0ns.
 */
#include "base/duration_text.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ShortForm, PrintsDurationsAsLogsDo) {
    using std::chrono::milliseconds;
    EXPECT_EQ(short_form(milliseconds(8000)), "8s");
    EXPECT_EQ(short_form(milliseconds(1200)), "1.2s");
    EXPECT_EQ(short_form(milliseconds(1250)), "1.25s");
    EXPECT_EQ(short_form(milliseconds(300)), "300ms");
    EXPECT_EQ(short_form(milliseconds(0)), "0ns");
}

} // namespace
} // namespace base
