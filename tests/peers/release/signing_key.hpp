#pragma once

#include <array>
#include <string>
#include <string_view>

// A minisign key pair made for one test run, signing as minisign does (the prehashed Ed25519 scheme).
namespace fake {

class SigningKey {
  public:
    // A fresh pair with a random key id.
    SigningKey();

    // The public half as a build carries it: base64 of the two-line public-key file.
    std::string public_key() const;
    const std::array<unsigned char, 8>& key_id() const { return key_id_; }

    // Ways a signature can be wrong.
    struct Faults {
        bool other_key_id = false;            // made by this key, but naming another key's id
        bool legacy_scheme = false;           // "Ed" over the raw bytes instead of their digest
        bool changed_trusted_comment = false; // the comment changed after the global signature
    };

    // The signature of `bytes` with this trusted comment: base64 of a minisign signature file.
    std::string sign(std::string_view bytes, std::string_view trusted_comment, Faults faults) const;
    // With the comment minisign writes when it is given none.
    std::string sign(std::string_view bytes, Faults faults) const;
    std::string sign(std::string_view bytes) const { return sign(bytes, Faults{}); }

  private:
    std::array<unsigned char, 8> key_id_{};
    std::array<unsigned char, 32> public_{};
    std::array<unsigned char, 64> secret_{};
};

} // namespace fake
