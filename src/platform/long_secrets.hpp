#pragma once

#include "platform/credential_store.hpp"

#include <cstddef>
#include <memory>

namespace platform {

// A credential store whose entries keep secrets longer than `limit` bytes, the most one entry of
// `store` keeps (Credential Manager's blob limit): a longer secret is split over the entry and
// further entries of the same service whose account names add "#2", "#3" and so on. The entry itself
// then starts with a mark, the number of pieces and a checksum of the whole secret, so that a reader
// tells a split secret from a plain one and a secret torn by an interrupted write from a whole one.
// Secrets up to the limit are stored as they are.
std::shared_ptr<CredentialStore> keep_long_secrets(std::shared_ptr<CredentialStore> store, std::size_t limit);

} // namespace platform
