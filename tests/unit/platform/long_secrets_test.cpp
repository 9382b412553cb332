#include "platform/long_secrets.hpp"
#include "support/fake_credential_store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr std::size_t LIMIT = 2'560; // Credential Manager's blob limit
const std::string SERVICE = "ai.orvane.desktop";
const std::string ACCOUNT = "session";

// A secret of `size` bytes that shows where each byte went.
std::string secret_of(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += std::to_string(i) + ',';
    }
    text.resize(size);
    return text;
}

class LongSecrets : public testing::Test {
  protected:
    LongSecrets() { backing_->limit_secrets(LIMIT); }

    std::unique_ptr<platform::CredentialEntry> entry() {
        auto got = store_->entry(SERVICE, ACCOUNT);
        EXPECT_TRUE(got) << got.error().chain();
        return std::move(*got);
    }

    std::shared_ptr<test::FakeCredentialStore> backing_ = std::make_shared<test::FakeCredentialStore>();
    std::shared_ptr<platform::CredentialStore> store_ = platform::keep_long_secrets(backing_, LIMIT);
};

TEST_F(LongSecrets, EverySizeRoundTripsWithinTheStoresLimit) {
    struct Case {
        std::size_t size;
        std::size_t entries;
    };
    // Up to the limit a secret is kept as it is; past it, in pieces of at most the limit each. The sizes
    // grow, then shrink, so that a shorter secret has pieces of a longer one to remove.
    for (const Case c : {Case{0, 1}, Case{10, 1}, Case{LIMIT, 1}, Case{LIMIT + 1, 2}, Case{6'000, 3},
                         Case{3 * LIMIT, 4}, Case{40'000, 16}, Case{6'000, 3}, Case{10, 1}}) {
        SCOPED_TRACE(c.size);
        const std::string secret = secret_of(c.size);
        ASSERT_TRUE(entry()->set_secret(secret));
        EXPECT_EQ(backing_->entries(), c.entries) << "longer pieces of earlier secrets are removed";
        auto read = entry()->secret();
        ASSERT_TRUE(read) << read.error().chain();
        EXPECT_EQ(*read, secret);
        if (c.entries == 1) {
            EXPECT_EQ(backing_->stored(SERVICE, ACCOUNT), secret) << "a short secret is stored as it is";
        }
    }
    ASSERT_TRUE(entry()->remove());
    EXPECT_EQ(backing_->entries(), 0u);
    EXPECT_FALSE(entry()->secret()) << "a removed entry is missing, pieces and all";
}

TEST_F(LongSecrets, ATornSecretIsUnreadable) {
    const std::string secret = secret_of(6'000);
    ASSERT_TRUE(entry()->set_secret(secret));
    const auto second = backing_->stored(SERVICE, ACCOUNT + "#2").value();

    // A later write interrupted after its second piece, before its head.
    backing_->put(SERVICE, ACCOUNT + "#2", secret_of(LIMIT + 7).substr(7));
    auto torn = entry()->secret();
    ASSERT_FALSE(torn);
    EXPECT_EQ(torn.error().chain(), "the stored secret is incomplete: its pieces do not match");

    // A piece gone.
    backing_->put(SERVICE, ACCOUNT + "#2", second);
    ASSERT_TRUE(entry()->secret());
    ASSERT_TRUE((*backing_->entry(SERVICE, ACCOUNT + "#3"))->remove());
    auto missing = entry()->secret();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().chain(),
              "reading a piece of the stored secret: no matching entry found in secure storage");
}

// A plain secret that happens to start like a head is stored split, so that it reads back unchanged.
TEST_F(LongSecrets, ASecretThatLooksLikeAHeadReadsBackUnchanged) {
    const std::string secret = "\x1f"
                               "orvane-pieces\x1f"
                               "1 0000000000000000\nnot a head";
    ASSERT_TRUE(entry()->set_secret(secret));
    EXPECT_EQ(entry()->secret().value_or("<unreadable>"), secret);
}

TEST_F(LongSecrets, ASecretPastSixtyFourPiecesIsRefusedWithItsSize) {
    auto written = entry()->set_secret(secret_of(64 * LIMIT));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().chain(),
              "the secret is longer than the 163805 bytes the credential store can keep");
    EXPECT_EQ(backing_->entries(), 0u);
}

} // namespace
