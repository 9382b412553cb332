/*
 * Writes the given PEM text to a temporary file and points SSL_CERT_FILE at it; destruction unsets
 * the variable and then deletes the file.
 */
#include "support/environment.hpp"
#include "support/trusted_certificate.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace test {

struct TrustedCertificate::Impl {
    std::filesystem::path path;
};

TrustedCertificate::TrustedCertificate(const std::string& pem) : impl_(std::make_unique<Impl>()) {
    static int made = 0;
    // The counter separates instances within a process, the process id those of test processes
    // running together.
    impl_->path = std::filesystem::temp_directory_path() /
                  ("orvane-trust-" + std::to_string(process_id()) + "-" + std::to_string(++made) + ".pem");
    std::ofstream(impl_->path) << pem;
    set_env("SSL_CERT_FILE", impl_->path.string());
}

TrustedCertificate::~TrustedCertificate() {
    unset_env("SSL_CERT_FILE");
    std::error_code ec;
    std::filesystem::remove(impl_->path, ec);
}

} // namespace test
