#pragma once

#include "api/api_client.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <string>

namespace dictation {

// A token refreshes when it expires within this many seconds.
inline constexpr std::uint64_t REFRESH_MARGIN = 120;

// A usable access token for the account, in the caller's task. Answers from the cached session; loads
// it from the credential store the first time (a session that cannot be read clears the account e-mail,
// saves the settings and fails with "Your saved Orvane sign-in could not be read — please sign in
// again"); refreshes it with `client` when it expires within 120 s and keeps a new one in memory and in
// the store. Fails with "Sign in to Orvane first" when signed out. A failed refresh is returned
// unchanged and clears nothing. A read or refresh that a sign-in or sign-out overtook stores and
// caches nothing, and the call starts over from the state that sign-in or sign-out left.
base::Task<base::Result<std::string>> access_token(shell::App& app, api::ApiClient client);

} // namespace dictation
