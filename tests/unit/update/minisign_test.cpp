/*
 * Checks that update keys are read and package signatures verified in minisign's format. Most
 * signatures come from fake::SigningKey, which can build chosen faults into them, and the last
 * test uses a fixed key and signature instead. A key goes through read_public_key first, and
 * verify then takes the parsed key with the package bytes and the signature text. Refusals come
 * back as errors whose messages are compared, so a change of wording there breaks these tests.
 */
#include "release/signing_key.hpp"
#include "update/minisign.hpp"

#include <gtest/gtest.h>

namespace {

const std::string PACKAGE = std::string("#!/bin/sh\necho next version\n") + std::string(4096, '\x7f');

TEST(Minisign, ReadsTheKeyAsTheBuildCarriesIt) {
    fake::SigningKey pair;
    auto key = update::minisign::read_public_key(pair.public_key());
    ASSERT_TRUE(key) << key.error().chain();
    // The id ties the parsed key to this pair, which a mere success would not show.
    EXPECT_EQ(key->key_id, pair.key_id());
    // The form the build carries: 152 characters of base64.
    EXPECT_EQ(pair.public_key().size(), 152u);
}

TEST(Minisign, RefusesWhatIsNoPublicKey) {
    for (std::string text : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IG9ubHkgb25lIGxpbmUK"}) {
        auto key = update::minisign::read_public_key(text);
        ASSERT_FALSE(key) << text;
        // message() gives only the outermost step, so these inputs share one text whatever the
        // cause beneath it.
        EXPECT_EQ(key.error().message(), "reading the update key");
    }
}

TEST(Minisign, AcceptsOnlyTheRightBytesUnderTheRightKey) {
    fake::SigningKey pair;
    fake::SigningKey other;
    const auto key = *update::minisign::read_public_key(pair.public_key());
    using Faults = fake::SigningKey::Faults;
    struct Case {
        const char* what;
        std::string message;
        std::string signature;
        const char* error; // nullptr: accepted
    };
    std::string tampered = PACKAGE;
    // The script at the start takes 28 bytes, so byte 100 lies in the padding. Flipping its lowest
    // bit turns 0x7f into 0x7e and keeps the length, so only the content differs.
    tampered[100] ^= 1;
    // The rows fix which refusal is reported. A signature made by the other pair would not match
    // the bytes under this key either, yet the answer must name the key, so the id has to be
    // compared before the signature itself. An empty package is valid as long as it is signed.
    const Case cases[] = {
        {"signed", PACKAGE, pair.sign(PACKAGE), nullptr},
        {"empty package", "", pair.sign(""), nullptr},
        {"tampered bytes", tampered, pair.sign(PACKAGE), "the update package does not match its signature"},
        {"another key's id", PACKAGE, pair.sign(PACKAGE, Faults{.other_key_id = true}),
         "the update was signed with another key"},
        {"another key", PACKAGE, other.sign(PACKAGE), "the update was signed with another key"},
        {"trusted comment changed", PACKAGE, pair.sign(PACKAGE, Faults{.changed_trusted_comment = true}),
         "the trusted comment of the update's signature does not match it"},
        {"legacy scheme", PACKAGE, pair.sign(PACKAGE, Faults{.legacy_scheme = true}),
         "the update's signature does not use the prehashed scheme"},
        {"no signature", PACKAGE, "", "the update's signature is not in base64"},
        {"not a signature", PACKAGE, "aGVsbG8K", "the update's signature is not a minisign signature"},
    };
    for (const auto& c : cases) {
        auto verified = update::minisign::verify(c.message, c.signature, key);
        if (c.error == nullptr) {
            EXPECT_TRUE(verified) << c.what << ": " << verified.error().chain();
        } else {
            // This has to stop the test, because reading error() from a successful result is
            // undefined.
            ASSERT_FALSE(verified) << c.what;
            // Only the beginning is compared, so a message may go on with details after the
            // expected words.
            EXPECT_EQ(verified.error().message().substr(0, std::string_view(c.error).size()), c.error)
                << c.what;
        }
    }
}

// A key and a signature made by minisign 0.11 itself (`minisign -G -W`, then `minisign -S -W -t ...` over
// the message below): the fake signer above mirrors the verifier, and would share its mistakes.
TEST(Minisign, VerifiesWhatMinisignItselfSigned) {
    const std::string public_key =
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUY2QjYwREE3NDI3M0UyNgpSV1FtUGlkMDJtQnJId3I1RG"
        "NIT2RHMkdjbysrVjRIWWJ5dUdxTjhxMnZ1Z0ZWYmxZYk5pTUdVSQo=";
    const std::string signature =
        "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRbVBpZDAybUJySDVGeHRtUT"
        "ZVOHhTaDg2b2FVY2tJajJCcUI0cjBUcmJVWUtqMlpUbXQ2UFVxZGxpbFRSamFaaFBlaERtMHR6SWRkTXRSSlJaSjNUU2JEWW9k"
        "MUVGeEFnPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzY1OTAwMDAwCWZpbGU6cGFja2FnZS5iaW4KdWRoaWM5UWZvNX"
        "RnL1NiMGdmVm55ZGZ3TXJNSENjc09CTXVYL2h3dDJZK2luWE4rMWRKd1Z4bS9UcTBFUXF1VmtXbHRIeGxtQmpFSnBzMWFPdVZt"
        "Q2c9PQo=";
    // The final newline belongs to the signed bytes; without it the signature would no longer
    // match.
    const std::string message = "Orvane 0.1.18 for linux-x86_64\n";

    auto key = update::minisign::read_public_key(public_key);
    ASSERT_TRUE(key) << key.error().chain();
    EXPECT_EQ(update::minisign::key_id_text(key->key_id), "1F6B60DA74273E26") << "the id minisign printed";
    auto verified = update::minisign::verify(message, signature, *key);
    EXPECT_TRUE(verified) << verified.error().chain();

    std::string tampered = message;
    // Index 7 is the first digit of the version, so the text now reads 1.1.18 instead of 0.1.18.
    tampered[7] ^= 1;
    auto refused = update::minisign::verify(tampered, signature, *key);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the update package does not match its signature");
}

} // namespace
