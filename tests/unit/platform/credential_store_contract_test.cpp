// The system's credential store, for real: the Secret Service of a gnome-keyring of the test's own on
// Linux, the Credential Manager on Windows.
#include "platform/credential_store.hpp"
#include "secrets/stored_session.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const MISSING = "no matching entry found in secure storage";

std::unique_ptr<platform::CredentialEntry> entry(platform::CredentialStore& store, const char* account) {
    auto made = store.entry("ai.orvane.desktop.test", account);
    EXPECT_TRUE(made) << made.error().chain();
    return made ? std::move(*made) : nullptr;
}

TEST(CredentialStore, KeepsTheSessionTextByteForByte) {
    auto store = platform::make_credential_store();
    const secrets::Session session{"eyJhbGciOi.payload.sig", "refresh/+=", 18446744073709551615u,
                                   "q\"\xC3\xA9@example.com", "Zo\xC3\xAB \\ O'Neil"};
    ASSERT_TRUE(secrets::store_session(*store, session));

    auto stored = store->entry(secrets::SERVICE, secrets::ACCOUNT);
    ASSERT_TRUE(stored) << stored.error().chain();
    auto text = (*stored)->secret();
    ASSERT_TRUE(text) << text.error().chain();
    EXPECT_EQ(*text, secrets::render_session(session));
    EXPECT_EQ(secrets::load_session(*store), session);

    // A second write replaces the secret of the same entry.
    secrets::Session next = session;
    next.access_token = "second";
    next.full_name.reset();
    ASSERT_TRUE(secrets::store_session(*store, next));
    EXPECT_EQ(secrets::load_session(*store), next);

    secrets::delete_session(*store);
    EXPECT_EQ(secrets::load_session(*store), std::nullopt);
    EXPECT_FALSE((*stored)->secret());
    EXPECT_FALSE((*stored)->remove());
    secrets::delete_session(*store); // a missing entry is dropped silently
}

TEST(CredentialStore, KeepsEntriesApart) {
    auto store = platform::make_credential_store();
    auto a = entry(*store, "one");
    auto b = entry(*store, "two");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->set_secret(std::string("with\0nul", 8)));
    ASSERT_TRUE(b->set_secret("two"));
    EXPECT_EQ(a->secret(), std::string("with\0nul", 8));
    EXPECT_EQ(b->secret(), "two");
    EXPECT_TRUE(a->remove());
    EXPECT_EQ(b->secret(), "two");
    EXPECT_TRUE(b->remove());
}

// A session with long tokens is larger than one Credential Manager entry keeps (2,560 bytes): it is
// kept in pieces there, whole in the Secret Service; either way it reads back as it was written, and a
// shorter secret written after it leaves nothing of it behind.
TEST(CredentialStore, KeepsALongSecretWhole) {
    auto store = platform::make_credential_store();
    auto long_one = entry(*store, "long");
    ASSERT_TRUE(long_one);
    std::string secret;
    for (int i = 0; secret.size() < 20'000; ++i) {
        secret += "token-" + std::to_string(i * 7919) + (i % 5 == 0 ? "\xC3\xA9" : "") + '.';
    }
    ASSERT_TRUE(long_one->set_secret(secret));
    auto read = long_one->secret();
    ASSERT_TRUE(read) << read.error().chain();
    EXPECT_EQ(*read, secret);

    ASSERT_TRUE(long_one->set_secret("short"));
    EXPECT_EQ(long_one->secret(), "short");
    ASSERT_TRUE(long_one->set_secret(secret));
    EXPECT_EQ(long_one->secret(), secret);

    EXPECT_TRUE(long_one->remove());
    auto gone = long_one->secret();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), MISSING);
}

TEST(CredentialStore, AMissingEntryNamesItselfInTheStoresWords) {
    auto store = platform::make_credential_store();
    auto missing = entry(*store, "never-written");
    ASSERT_TRUE(missing);
    auto read = missing->secret();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), MISSING);
    auto removed = missing->remove();
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), MISSING);
}

} // namespace
