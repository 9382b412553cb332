#pragma once

#include "base/error.hpp"

#include <string>
#include <vector>

namespace platform {

// The certification authorities that a TLS client of ours trusts, where the system keeps them.
struct TlsRoots {
    // Trust the TLS library's default locations: OpenSSL's default paths, which SSL_CERT_FILE and
    // SSL_CERT_DIR can point elsewhere. What Linux keeps.
    bool default_paths = false;
    // DER-encoded certificates to trust: the system's root store on Windows, where OpenSSL's default
    // paths hold nothing.
    std::vector<std::string> certificates;
};

// Reads the system's trust roots (it may block while a store is read). Any thread. Fails when the
// system's store cannot be opened.
[[nodiscard]] base::Result<TlsRoots> system_tls_roots();

} // namespace platform
