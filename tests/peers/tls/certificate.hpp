#pragma once

#include <string>

namespace fake {

struct Certificate {
    std::string cert_pem;
    std::string key_pem;
};

// A fresh self-signed certificate (and its key) naming `host` as its subject and DNS name; it is its own
// certification authority, so a client trusts it once its system trusts it as a root.
Certificate self_signed_certificate(const std::string& host);

} // namespace fake
