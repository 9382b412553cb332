#include "platform/tls_roots.hpp"

namespace platform {

// The distribution keeps its roots where OpenSSL looks by default.
base::Result<TlsRoots> system_tls_roots() {
    TlsRoots roots;
    roots.default_paths = true;
    return roots;
}

} // namespace platform
