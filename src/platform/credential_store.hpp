#pragma once

#include "base/error.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// One entry of the OS credential store, named by a service and an account. Every method blocks until
// the store answers (which may take long, or wait for the user to unlock it): call them on the blocking
// pool only. The secret is kept and returned byte for byte.
class CredentialEntry {
  public:
    virtual ~CredentialEntry() = default;
    CredentialEntry() = default;
    CredentialEntry(const CredentialEntry&) = delete;
    CredentialEntry& operator=(const CredentialEntry&) = delete;

    // The stored secret; a missing entry is a failure too.
    [[nodiscard]] virtual base::Result<std::string> secret() = 0;
    // Creates the entry, or replaces its secret.
    [[nodiscard]] virtual base::Result<void> set_secret(std::string_view secret) = 0;
    // Removes the entry; a missing entry is a failure.
    [[nodiscard]] virtual base::Result<void> remove() = 0;
};

// The OS credential store: libsecret (Secret Service) on Linux, Credential Manager on Windows.
// Safe to use from several threads at once.
class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // The entry for (service, account); fails when the store cannot be reached. Blocks.
    [[nodiscard]] virtual base::Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service,
                                                                               std::string_view account) = 0;
};

// The store of the system the program runs on.
std::shared_ptr<CredentialStore> make_credential_store();

} // namespace platform
