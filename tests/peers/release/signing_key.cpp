/*
 * Makes an Ed25519 key pair with a random key id and writes public keys and signatures as minisign
 * text, which is then base64-encoded once more as a whole. A signature text holds two signatures:
 * one for the package, and a global one tying the trusted comment to it. Requested faults alter
 * single parts of that text and leave the rest valid.
 */
#include "release/signing_key.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace fake {

namespace {

std::string to_base64(const unsigned char* data, std::size_t size) {
    // The encoded length counts a terminating zero: 3 bytes need 5 characters, of which 4 are
    // kept.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

std::string to_base64(std::string_view text) {
    return to_base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::string key_id_hex(const std::array<unsigned char, 8>& id) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Runs from the last byte to the first, showing the id as a little-endian number: bytes 01 to
    // 08 give "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        out += HEX[*it >> 4];
        out += HEX[*it & 0x0f];
    }
    return out;
}

void ready() {
    // A repeated start returns 1, not an error, so every new key may call this.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be started");
    }
}

} // namespace

SigningKey::SigningKey() {
    // Has to precede the key and random calls, which rely on an initialised library.
    ready();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
}

std::string SigningKey::public_key() const {
    std::vector<unsigned char> raw{'E', 'd'};
    raw.insert(raw.end(), key_id_.begin(), key_id_.end());
    raw.insert(raw.end(), public_.begin(), public_.end());
    const std::string file = "untrusted comment: minisign public key: " + key_id_hex(key_id_) + "\n" +
                             to_base64(raw.data(), raw.size()) + "\n";
    return to_base64(file);
}

std::string SigningKey::sign(std::string_view bytes, Faults faults) const {
    return sign(bytes, "timestamp:1767225600\tfile:orvane-desktop\thashed", faults);
}

std::string SigningKey::sign(std::string_view bytes, std::string_view trusted_comment, Faults faults) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    const auto* message = reinterpret_cast<const unsigned char*>(bytes.data());
    // The legacy scheme signs the message itself, the other its 64-byte BLAKE2b hash; the tag 'd'
    // or 'D' below tells a verifier which.
    if (faults.legacy_scheme) {
        crypto_sign_detached(signature.data(), nullptr, message, bytes.size(), secret_.data());
    } else {
        std::array<unsigned char, 64> digest{};
        crypto_generichash(digest.data(), digest.size(), message, bytes.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_.data());
    }
    std::array<unsigned char, 8> id = key_id_;
    if (faults.other_key_id) {
        // Only the id written out changes; the signature is still made with this key.
        id[0] ^= 0x5a;
    }
    std::vector<unsigned char> raw{'E', static_cast<unsigned char>(faults.legacy_scheme ? 'd' : 'D')};
    raw.insert(raw.end(), id.begin(), id.end());
    raw.insert(raw.end(), signature.begin(), signature.end());

    std::string comment(trusted_comment);
    // The global signature covers the 64 raw signature bytes followed by the comment, without tag
    // or key id.
    std::vector<unsigned char> covered(signature.begin(), signature.end());
    covered.insert(covered.end(), comment.begin(), comment.end());
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, covered.data(), covered.size(), secret_.data());
    if (faults.changed_trusted_comment) {
        // Added after signing, so only the global signature stops matching.
        comment += " edited";
    }
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             to_base64(raw.data(), raw.size()) + "\n" + "trusted comment: " + comment + "\n" +
                             to_base64(global.data(), global.size()) + "\n";
    return to_base64(file);
}

} // namespace fake
