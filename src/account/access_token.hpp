#pragma once

#include "api/api_client.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "state/engine.hpp"
#include "state/service_account.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace dictation {

// A token refreshes when it expires within this many seconds.
inline constexpr std::uint64_t REFRESH_MARGIN = 120;

// A usable access token for the account, in the caller's task. Answers from the cached session; loads
// it from the credential store the first time (a session that cannot be read signs out: it clears the
// account e-mail, saves the settings, clears the web-application window's site and fails with "Your
// saved Orvane sign-in could not be read — please sign in again"); refreshes it with `client` when it expires
// within 120 s and keeps a new one in memory and in the store. Fails with "Sign in to Orvane first" when
// signed out. A failed refresh is returned unchanged and clears nothing. A read or refresh that a sign-in or
// sign-out overtook stores and caches nothing, and the call starts over from the state that sign-in or
// sign-out left.
base::Task<base::Result<std::string>> access_token(Engine& engine, api::ApiClient client);

// What every authenticated call starts with: a client for the service and an access token for the
// signed-in account.
struct AccountClient {
    api::ApiClient client;
    std::string token;
    std::optional<std::string> account_email; // the settings' account when the client was made
    // AppState.account_epoch before the token was asked for: what is fetched with this client belongs to
    // the account of that epoch, and is kept only while it is still the current one.
    std::uint64_t epoch = 0;
};

// The failure of a call for a dictation whose address or account is no longer the settings'.
inline constexpr const char* ACCOUNT_CHANGED =
    "the service address or the account changed during this dictation";

// For the settings' service address now. Fails with the client's error (an address that cannot be
// used) or the access token's. In the caller's task.
base::Task<base::Result<AccountClient>> account_client(Engine& engine);

// For the address and account a dictation started under; fails with ACCOUNT_CHANGED when either is no
// longer the settings'.
base::Task<base::Result<AccountClient>> account_client(Engine& engine, ServiceAccount pinned);

} // namespace dictation
