/*
 * Checks that an error keeps its context and its cause apart: message and {} give the outermost
 * text, while chain and {:#} join the texts down to the root.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Error, OutermostMessageAndChain) {
    base::Error e = base::Error("connection refused").context("opening the recogniser socket");
    EXPECT_EQ(e.message(), "opening the recogniser socket");
    EXPECT_EQ(e.root(), "connection refused");
    EXPECT_EQ(e.chain(), "opening the recogniser socket: connection refused");
    EXPECT_EQ(fmt::format("{}", e), "opening the recogniser socket");
    EXPECT_EQ(fmt::format("{:#}", e), "opening the recogniser socket: connection refused");
}

// Only a failure gains the context; a success passes through with its value.
TEST(Error, WithContextLeavesSuccessAlone) {
    base::Result<int> ok = 5;
    EXPECT_EQ(*base::with_context(ok, "reading"), 5);
    base::Result<int> bad = base::fail("boom");
    auto wrapped = base::with_context(bad, "reading");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(fmt::format("{:#}", wrapped.error()), "reading: boom");
}

} // namespace
