// The Secret Service store, for real: run under tests/env/with-keyring.
#include "platform/credential_store.hpp"
#include "secrets/stored_session.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SecretServiceStore, KeepsTheSessionTextByteForByte) {
    auto store = platform::make_credential_store();
    // These values hold what a text store could mangle: quotes, a backslash, two-byte UTF-8
    // characters and the largest unsigned 64-bit number.
    const secrets::Session session{"eyJhbGciOi.payload.sig", "refresh/+=", 18446744073709551615u,
                                   "q\"\xC3\xA9@example.com", "Zo\xC3\xAB \\ O'Neil"};
    ASSERT_TRUE(secrets::store_session(*store, session));

    // This handle stays open while the session is replaced and deleted, so it can show further
    // down that the deletion is seen through it.
    auto entry = store->entry(secrets::SERVICE, secrets::ACCOUNT);
    ASSERT_TRUE(entry) << entry.error().chain();
    auto text = (*entry)->secret();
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
    auto missing = (*entry)->secret();
    EXPECT_FALSE(missing);
    // Reading or removing a missing entry through its handle fails, while delete_session accepts
    // the same state.
    EXPECT_FALSE((*entry)->remove());
    secrets::delete_session(*store); // a missing entry is dropped silently
}

TEST(SecretServiceStore, KeepsEntriesApart) {
    auto store = platform::make_credential_store();
    // The service is the same for both, so the account alone must keep them apart.
    auto a = store->entry("ai.orvane.desktop.test", "one");
    auto b = store->entry("ai.orvane.desktop.test", "two");
    ASSERT_TRUE(a && b);
    // The length is given because the literal would otherwise end at its NUL: 4 + 1 + 3 = 8 bytes.
    ASSERT_TRUE((*a)->set_secret(std::string("with\0nul", 8)));
    ASSERT_TRUE((*b)->set_secret("two"));
    EXPECT_EQ((*a)->secret(), std::string("with\0nul", 8));
    EXPECT_EQ((*b)->secret(), "two");
    EXPECT_TRUE((*a)->remove());
    EXPECT_EQ((*b)->secret(), "two");
    EXPECT_TRUE((*b)->remove());
}

} // namespace
