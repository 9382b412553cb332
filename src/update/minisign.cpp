/*
 * Turns base64-wrapped minisign text into a key or a verdict on a message. Key and signature files
 * share one path: decode the whole text, split it into lines, check the line count and prefixes,
 * then decode the inner base64 lines and cut them at fixed offsets. Verification hashes the
 * message as it is read, checks the signature over that digest, and gives the comment back only
 * after a second signature has covered it. Every failure returns an error at once, so the later
 * steps can rely on sizes already checked.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace update::minisign {

namespace {

constexpr std::string_view UNTRUSTED = "untrusted comment: ";
// The prefix includes its last space, and its length is also what is cut from the line to leave
// the signed comment.
constexpr std::string_view TRUSTED = "trusted comment: ";
// The scheme bytes: "Ed" for keys (and the legacy scheme over the raw message), "ED" for signatures
// over the message's BLAKE2b-512 digest.
constexpr std::array<unsigned char, 2> KEY_SCHEME{'E', 'd'};
constexpr std::array<unsigned char, 2> PREHASHED{'E', 'D'};

// The static runs the start-up once, even with several threads calling, and a failure stays for
// the life of the process. `sodium_init` gives 1 when the library was already started, hence `>=
// 0`.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    // Room for the largest result: 56 characters give a buffer of 45 bytes for the 42 of a key.
    // The real length is set after decoding.
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Because `end` is passed, libsodium does not itself reject characters left after the base64,
    // so the whole text counts as read only when `end` reaches its end.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The file's lines without their line ends; a last line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into `text`, so the decoded file must outlive them. "a\r\nb\n" gives "a"
    // and "b"; an empty text gives no lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // `substr` stops at the end of the text, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    // Runs from the last byte to the first, as the number is little-endian: bytes 01 02 03 04 05
    // 06 07 08 give "0807060504030201".
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        text += HEX[*it >> 4];
        text += HEX[*it & 0x0f];
    }
    return text;
}

base::Result<PublicKey> read_public_key(std::string_view encoded_file) {
    auto refuse = [](std::string why) {
        return base::fail(base::Error(std::move(why)).context("reading the update key"));
    };
    if (!sodium_ready()) {
        return refuse("libsodium could not be started");
    }
    auto file = from_base64(encoded_file);
    if (!file) {
        return refuse("the key is not in base64");
    }
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !starts_with(lines[0], UNTRUSTED)) {
        return refuse("the key is not a minisign public key");
    }
    auto raw = from_base64(lines[1]);
    // 42 bytes are 2 of scheme, 8 of key id and 32 of key. The size is tested first, as the
    // comparison and the copies below read at fixed offsets.
    if (!raw || raw->size() != 42 || !std::equal(KEY_SCHEME.begin(), KEY_SCHEME.end(), raw->begin())) {
        return refuse("the key is not a minisign Ed25519 public key");
    }
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

base::Result<std::string> verify(std::string_view message, std::string_view signature, const PublicKey& key) {
    // The message in memory becomes a reader of one piece, so both overloads share the same
    // checks.
    Reader whole = [message](const std::function<void(std::string_view)>& take) -> base::Result<void> {
        take(message);
        return {};
    };
    return verify(whole, signature, key);
}

base::Result<std::string> verify(const Reader& message, std::string_view signature, const PublicKey& key) {
    if (!sodium_ready()) {
        return base::fail("libsodium could not be started");
    }
    auto file = signature.empty() ? std::nullopt : from_base64(signature);
    if (!file) {
        return base::fail("the update's signature is not in base64");
    }
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(text);
    if (lines.size() != 4 || !starts_with(lines[0], UNTRUSTED) || !starts_with(lines[2], TRUSTED)) {
        return base::fail("the update's signature is not a minisign signature");
    }
    auto raw = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    // 74 bytes are 2 of scheme, 8 of key id and 64 of signature; the global signature is 64 bytes
    // alone.
    if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
        return base::fail("the update's signature is not a minisign signature");
    }
    if (!std::equal(PREHASHED.begin(), PREHASHED.end(), raw->begin())) {
        return base::fail("the update's signature does not use the prehashed scheme");
    }
    std::array<unsigned char, 8> key_id{};
    std::copy_n(raw->begin() + 2, 8, key_id.begin());
    // The id only tells which key was used and allows a clearer error; the proof is the signature
    // check below.
    if (key_id != key.key_id) {
        return base::failf("the update was signed with another key ({}, not {})", key_id_text(key_id),
                           key_id_text(key.key_id));
    }
    const unsigned char* sig = raw->data() + 10;

    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64, "minisign's digest is BLAKE2b-512");
    crypto_generichash_state hashing;
    crypto_generichash_init(&hashing, nullptr, 0, digest.size());
    // The digest does not depend on where the pieces are split, only on their order.
    auto read = message([&hashing](std::string_view piece) {
        crypto_generichash_update(&hashing, reinterpret_cast<const unsigned char*>(piece.data()),
                                  piece.size());
    });
    // A failed read must end here: the digest of a partial message would be reported as a wrong
    // signature.
    if (!read) {
        return base::fail(std::move(read.error()).context("the update package could not be read back"));
    }
    crypto_generichash_final(&hashing, digest.data(), digest.size());
    if (crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data()) != 0) {
        return base::fail("the update package does not match its signature");
    }

    // The global signature covers the signature and the trusted comment, so the comment cannot be changed.
    const std::string_view comment = lines[2].substr(TRUSTED.size());
    // The signed bytes are the 64 of the signature followed by the comment without its prefix or
    // line end.
    std::vector<unsigned char> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0) {
        return base::fail("the trusted comment of the update's signature does not match it");
    }
    // Copied, since `comment` points into the decoded file, which ends with this call.
    return std::string(comment);
}

} // namespace update::minisign
