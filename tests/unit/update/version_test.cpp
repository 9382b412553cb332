/*
 * Pins which texts parse as semantic versions and when an offered version counts as newer than the
 * running one, each through a table of cases.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Version, ReadsSemanticVersionsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Leading zeros are refused both in the main numbers and in a numeric pre-release part. The
    // long number is 2^64, one more than an unsigned 64-bit integer holds, so it must be refused
    // and not wrap round to 0.
    const Case cases[] = {
        {"0.1.17", true},
        {"10.20.30", true},
        {"1.0.0-rc.1", true},
        {"1.0.0-alpha-2.x.7", true},
        {"1.0.0+build.5", true},
        {"1.0.0-rc.1+b.2", true},
        {"1.0", false},
        {"1.0.0.0", false},
        {"01.0.0", false},
        {"1.0.0-01", false},
        {"1.0.0-", false},
        {"1.0.0+", false},
        {"v1.0.0", false},
        {" 1.0.0", false},
        {"1.0.0-a..b", false},
        {"18446744073709551616.0.0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto version = update::parse_version(c.text);
        EXPECT_EQ(version.has_value(), c.valid) << c.text;
        // The error may be read only when there is no value; a row wrongly accepted has already
        // failed above.
        if (!c.valid && !version) {
            EXPECT_EQ(version.error().message(), fmt::format("`{}` is not a semantic version", c.text));
        }
    }
}

TEST(Version, OnlyAStrictlyGreaterVersionIsNewer) {
    struct Case {
        const char* offered;
        const char* running;
        bool newer;
    };
    // In the rc.11 row the pre-release numbers are compared as numbers, 11 over 2, where text
    // order would put 11 first.
    const Case cases[] = {
        {"0.1.18", "0.1.17", true},
        {"0.1.17", "0.1.17", false}, // the same version is no update
        {"0.1.16", "0.1.17", false}, // nor is an older, genuinely signed one
        {"0.2.0", "0.1.99", true},
        {"1.0.0", "0.99.99", true},
        {"0.1.10", "0.1.9", true}, // numbers, not text
        {"0.1.18-rc.1", "0.1.17", true},
        {"0.1.18-rc.1", "0.1.18", false}, // a pre-release comes before its release
        {"0.1.18", "0.1.18-rc.1", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true}, // words after numbers
        {"1.0.0-rc.11", "1.0.0-rc.2", true},
        {"0.1.17+build.2", "0.1.17+build.1", false}, // build metadata plays no part
    };
    for (const auto& c : cases) {
        auto offered = update::parse_version(c.offered);
        auto running = update::parse_version(c.running);
        // Both are dereferenced below, so an unreadable version has to end the test here.
        ASSERT_TRUE(offered && running) << c.offered << " " << c.running;
        EXPECT_EQ(update::is_newer(*offered, *running), c.newer) << c.offered << " over " << c.running;
    }
}

} // namespace
