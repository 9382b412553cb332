#pragma once

#include "api/api_client.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "secrets/session.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The account endpoints: signing in (by password or by an e-mailed code), the token refresh and the
// server-side sign-out. None of them logs, and no error text carries a password or a token.
namespace api {

// Seconds an access token is taken to live when a reply does not say.
inline constexpr std::uint64_t ASSUMED_LIFETIME = 3600;

// POSTs the body to the path without authorization, checks the reply and reads it as a TokenResponse,
// then builds the session: the reply's user e-mail when it has one (even empty), else `typed_email`;
// fails with "the server did not return a refresh token" when the reply has none.
base::Task<base::Result<secrets::Session>>
exchange_token(ApiClient client, std::string path, nlohmann::json body, std::string typed_email);

// POST /api/v1/auth/login {"device_name", "email", "password"} through exchange_token.
base::Task<base::Result<secrets::Session>> log_in(ApiClient client, std::string email, std::string password);

// POST /api/v1/auth/passwordless_verify {"device_name", "email", "otp"} through exchange_token.
base::Task<base::Result<secrets::Session>> verify_code(ApiClient client, std::string email, std::string code);

// POST /api/v1/auth/passwordless {"email", "platform": "desktop"}; the reply body is not read.
base::Task<base::Result<void>> request_code(ApiClient client, std::string email);

// POST /api/v1/auth/refresh {"refresh_token"}: a new session with the reply's access token, its refresh
// token or the current one, a new expiry, and the current e-mail and name.
base::Task<base::Result<secrets::Session>> refresh_session(ApiClient client, secrets::Session current);

// DELETE /api/v1/auth/logout {"refresh_token"}: waits for the reply's head; only a transport failure
// is an error, the status is not looked at.
base::Task<base::Result<void>> log_out(ApiClient client, std::string refresh_token);

// POST /api/v1/auth/web_session with bearer authorization and {"return_to": path}, or {} without a
// path: the one-time address that signs the web-application window in. A 404 is "this server cannot
// sign the Orvane window in yet"; the address is not checked here.
base::Task<base::Result<std::string>>
web_session(ApiClient client, std::string access_token, std::optional<std::string> return_to);

} // namespace api
