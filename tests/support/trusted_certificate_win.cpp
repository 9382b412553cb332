/*
 * Adds a test certificate to the current user's root store on construction and takes it out again
 * on destruction. The DER bytes decoded from the PEM are kept in between, because they identify
 * the entry to delete. Both ends open the store through the same helper and close it themselves.
 */
#include "support/trusted_certificate.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <windows.h>

#include <wincrypt.h>

// The user's own root certificates live in a registry store, which writes what changed when it is
// closed: each change opens the store, makes the change and closes it again before a client reads it.
namespace test {

namespace {

std::vector<BYTE> der_of(const std::string& pem) {
    DWORD size = 0;
    // The first call, without a buffer, just reports the size needed and rejects text that is not
    // PEM; the second one decodes.
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
        throw std::runtime_error("the test certificate is no PEM");
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                         &size, nullptr, nullptr);
    der.resize(size);
    return der;
}

HCERTSTORE open_user_roots() {
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        throw std::runtime_error("the user's root store cannot be opened (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    return store;
}

} // namespace

struct TrustedCertificate::Impl {
    std::vector<BYTE> der;
};

TrustedCertificate::TrustedCertificate(const std::string& pem) : impl_(std::make_unique<Impl>()) {
    // Decoding comes before the store is opened, so that text which is no PEM throws with no store
    // handle left open.
    impl_->der = der_of(pem);
    HCERTSTORE store = open_user_roots();
    // Replacing an existing entry lets this succeed when the same certificate is already there,
    // for instance after a run that ended before its destructor.
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, impl_->der.data(),
                                                        static_cast<DWORD>(impl_->der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    // Read before the store is closed, since that call can overwrite the thread's last error.
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        throw std::runtime_error("the test certificate could not be added to the root store (error " +
                                 std::to_string(error) + ")");
    }
}

TrustedCertificate::~TrustedCertificate() {
    HCERTSTORE store = open_user_roots();
    // The search for an existing certificate compares against a certificate context, so one is
    // built from the kept bytes.
    PCCERT_CONTEXT probe = CertCreateCertificateContext(X509_ASN_ENCODING, impl_->der.data(),
                                                        static_cast<DWORD>(impl_->der.size()));
    if (probe != nullptr) {
        if (PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, probe, nullptr)) {
            CertDeleteCertificateFromStore(found); // frees `found`
        }
        CertFreeCertificateContext(probe);
    }
    CertCloseStore(store, 0);
}

} // namespace test
