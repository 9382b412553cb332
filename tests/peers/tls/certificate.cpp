/*
 * Makes a P-256 key pair and an X.509 certificate signed with that same key, and returns both as
 * PEM text. Each OpenSSL object sits in a unique_ptr whose deleter calls the matching free
 * function, so a throw part-way releases what was made so far. The order matters: the public key
 * and the names go in before the extensions worked out from them, and signing comes last because
 * the signature covers all of it.
 */
#include "tls/certificate.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace fake {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};

[[noreturn]] void openssl_failed(const char* what) {
    throw std::runtime_error(std::string("self-signed certificate: ") + what);
}

// The pointer leads into the BIO's own memory, which is not null-terminated, so the text is copied
// out by its length.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// The certificate is passed as both issuer and subject, so values such as "hash" and "keyid" are
// worked out from its own key. X509_add_ext stores a copy, which is why `ext` is still freed here.
void add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        openssl_failed("extension");
    }
}

} // namespace

Certificate self_signed_certificate(const std::string& host) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!key || !cert) {
        openssl_failed("key");
    }
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    // Every such certificate is its own issuer under one name. A root store tells them apart by issuer
    // and serial, and a client finds the root that signed one by its key identifier: none may stand for
    // another made in the same second.
    std::array<unsigned char, 16> serial{};
    if (RAND_bytes(serial.data(), static_cast<int>(serial.size())) != 1) {
        openssl_failed("serial");
    }
    // A first byte of 0xC5 becomes 0x45, for example, which leaves 127 random bits.
    serial[0] &= 0x7f; // a positive number
    std::unique_ptr<BIGNUM, BnFree> number(
        BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get()))) {
        openssl_failed("serial");
    }
    // Valid from an hour ago, so a client whose clock runs slightly behind accepts it, until 24
    // hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()),
                               -1, -1, 0);
    // The name is copied into the issuer, so the CN entry has to be in it by now.
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), NID_subject_alt_name, "DNS:" + host);
    // This has to come before the authority key identifier, which is read from the issuer's
    // subject key identifier, and the issuer is this certificate.
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    add_extension(cert.get(), NID_authority_key_identifier, "keyid:always");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        openssl_failed("sign");
    }
    std::unique_ptr<BIO, BioFree> cert_bio(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> key_bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        openssl_failed("PEM");
    }
    return Certificate{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

} // namespace fake
