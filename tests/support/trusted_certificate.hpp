#pragma once

#include <memory>
#include <string>

namespace test {

// Trusts one certificate authority for this process's TLS clients, where the system keeps its trust:
// Linux: OpenSSL's default file (SSL_CERT_FILE) names a file holding it alone, so for the test's life
// nothing else is trusted; Windows: it is added to the current user's root store (as Wine does with no
// prompt), and removed again when this ends.
class TrustedCertificate {
  public:
    explicit TrustedCertificate(const std::string& pem);
    ~TrustedCertificate();
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace test
