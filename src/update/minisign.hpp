#pragma once

#include "base/error.hpp"

#include <array>
#include <functional>
#include <string>
#include <string_view>

// Signatures in minisign's format (Ed25519 by libsodium), with which release packages are signed.
namespace update::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// The key as the build carries it: the standard base64 form of a minisign public-key file, whose
// second line is the key itself ("Ed", the key id and the Ed25519 key, in base64). Fails under
// "reading the update key".
[[nodiscard]] base::Result<PublicKey> read_public_key(std::string_view encoded_file);

// Checks `message` against `signature` (the standard base64 form of a minisign signature file): only
// the prehashed scheme ("ED": Ed25519 over the message's BLAKE2b-512 digest), made by the key with the
// same key id, and the global signature over the signature and its trusted comment. Gives the trusted
// comment, which the key vouches for as much as for the message. The error says which test failed; it
// names no secret.
[[nodiscard]] base::Result<std::string>
verify(std::string_view message, std::string_view signature, const PublicKey& key);

// Hands a message to `take` piece by piece, in order; an error stops it.
using Reader = std::function<base::Result<void>(const std::function<void(std::string_view piece)>& take)>;

// `verify` for a message too large to hold, read in pieces (a file): only its digest is kept.
[[nodiscard]] base::Result<std::string>
verify(const Reader& message, std::string_view signature, const PublicKey& key);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

} // namespace update::minisign
