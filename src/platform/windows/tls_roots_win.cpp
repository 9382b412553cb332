#include "platform/tls_roots.hpp"

#include <memory>
#include <string>

#include <windows.h>

#include <wincrypt.h>

namespace platform {

namespace {

struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};

} // namespace

// The current user's "ROOT" store, which also shows the machine's roots. Windows fetches some roots only
// when its own chain building first needs them; those are not in the store until then.
base::Result<TlsRoots> system_tls_roots() {
    std::unique_ptr<void, StoreCloser> store(CertOpenSystemStoreW(0, L"ROOT"));
    if (!store) {
        return base::failf("the system's root certificate store cannot be opened (Windows error {})",
                           GetLastError());
    }
    TlsRoots roots;
    PCCERT_CONTEXT certificate = nullptr;
    // Each call frees the context it is given and returns the next one; null at the end.
    while ((certificate = CertEnumCertificatesInStore(static_cast<HCERTSTORE>(store.get()), certificate)) !=
           nullptr) {
        if ((certificate->dwCertEncodingType & X509_ASN_ENCODING) == 0 || certificate->cbCertEncoded == 0) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const char*>(certificate->pbCertEncoded);
        roots.certificates.emplace_back(bytes, bytes + certificate->cbCertEncoded);
    }
    return roots;
}

} // namespace platform
