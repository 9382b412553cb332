/*
 * Signs in, renews and ends sessions, and obtains the web window's address, each through one
 * request. Password and code sign-in differ only in path and body and share the exchange that
 * builds a session. Renewal uses the same token request but carries the identity over from the
 * current session. The public operations take their arguments by value, so these live in the
 * coroutine while it waits.
 */
#include "api/auth.hpp"

#include "api/device.hpp"
#include "api/records.hpp"

namespace api {

namespace {

// Takes references, so the client and endpoint must outlive the wait; the callers here await it at
// once.
base::Task<base::Result<TokenResponse>>
post_for_tokens(const ApiClient& client, const Endpoint& endpoint, nlohmann::json body) {
    auto reply = co_await client.call(endpoint, std::nullopt, std::move(body));
    if (!reply) {
        co_return tl::unexpected(reply.error());
    }
    co_return read_reply(*reply, read_token_response);
}

} // namespace

base::Task<base::Result<secrets::Session>>
exchange_token(ApiClient client, std::string path, nlohmann::json body, std::string typed_email) {
    // The sign-in rows of the table: no authorization, no 404 text, the usual limit.
    const Endpoint endpoint{"POST", path, false, "", Limit::Request};
    // The endpoint's path is only a view of the `path` parameter, which stays alive in this
    // coroutine during the call.
    auto tokens = co_await post_for_tokens(client, endpoint, std::move(body));
    if (!tokens) {
        co_return tl::unexpected(tokens.error());
    }
    // Read after the reply, so the lifetime counts from its arrival. At 1000 with no lifetime
    // given, the expiry is 1000 + 3600 = 4600.
    const std::uint64_t now = unix_now();
    secrets::Session session;
    session.access_token = std::move(tokens->access_token);
    session.expires_at = saturating_add(now, tokens->expires_in.value_or(ASSUMED_LIFETIME));
    session.email = std::move(typed_email);
    if (tokens->user) {
        if (tokens->user->email) {
            session.email = *tokens->user->email;
        }
        session.full_name = tokens->user->full_name;
    }
    // Without this token refresh_session would have nothing to send, so the sign-in fails as a
    // whole.
    if (!tokens->refresh_token) {
        co_return base::fail("the server did not return a refresh token");
    }
    session.refresh_token = std::move(*tokens->refresh_token);
    co_return session;
}

base::Task<base::Result<secrets::Session>> log_in(ApiClient client, std::string email, std::string password) {
    // The address is copied into the body because it is moved on below as the typed e-mail.
    nlohmann::json body{{"device_name", device_label()}, {"email", email}, {"password", std::move(password)}};
    co_return co_await exchange_token(std::move(client), std::string(endpoints::LOG_IN.path), std::move(body),
                                      std::move(email));
}

base::Task<base::Result<secrets::Session>>
verify_code(ApiClient client, std::string email, std::string code) {
    nlohmann::json body{{"device_name", device_label()}, {"email", email}, {"otp", std::move(code)}};
    co_return co_await exchange_token(std::move(client), std::string(endpoints::VERIFY_CODE.path),
                                      std::move(body), std::move(email));
}

base::Task<base::Result<void>> request_code(ApiClient client, std::string email) {
    nlohmann::json body{{"email", std::move(email)}, {"platform", "desktop"}};
    auto reply =
        co_await client.call(endpoints::REQUEST_CODE, std::nullopt, std::move(body), ReadBody::OnFailure);
    if (!reply) {
        co_return tl::unexpected(reply.error());
    }
    co_return base::Result<void>();
}

base::Task<base::Result<secrets::Session>> refresh_session(ApiClient client, secrets::Session current) {
    nlohmann::json body{{"refresh_token", current.refresh_token}};
    auto tokens = co_await post_for_tokens(client, endpoints::REFRESH, std::move(body));
    if (!tokens) {
        co_return tl::unexpected(tokens.error());
    }
    const std::uint64_t now = unix_now();
    secrets::Session fresh;
    fresh.access_token = std::move(tokens->access_token);
    // A reply may leave out the refresh token; the current one then stays in use for the next
    // renewal.
    fresh.refresh_token = tokens->refresh_token ? std::move(*tokens->refresh_token) : current.refresh_token;
    fresh.expires_at = saturating_add(now, tokens->expires_in.value_or(ASSUMED_LIFETIME));
    fresh.email = current.email;
    fresh.full_name = current.full_name;
    co_return fresh;
}

base::Task<base::Result<void>> log_out(ApiClient client, std::string refresh_token) {
    nlohmann::json body{{"refresh_token", std::move(refresh_token)}};
    Request request;
    request.method = endpoints::LOG_OUT.method;
    request.path = std::string(endpoints::LOG_OUT.path);
    request.body = std::move(body);
    request.read = ReadBody::Never;
    // Uses send and not call, so check_response is skipped and even a 401 counts as done.
    auto reply = co_await client.send(std::move(request));
    if (!reply) {
        co_return tl::unexpected(reply.error());
    }
    co_return base::Result<void>();
}

base::Task<base::Result<std::string>>
web_session(ApiClient client, std::string access_token, std::optional<std::string> return_to) {
    // Starts as an explicit object, because a default json value is null and would be written as
    // "null" and not "{}".
    nlohmann::json body = nlohmann::json::object();
    if (return_to) {
        body["return_to"] = std::move(*return_to);
    }
    auto reply = co_await client.call(endpoints::WEB_SESSION, std::move(access_token), std::move(body));
    if (!reply) {
        co_return tl::unexpected(reply.error());
    }
    // The mapping runs only on a record that was read; a read error passes through unchanged.
    co_return read_reply(*reply, read_web_session).map([](WebSession w) { return std::move(w.url); });
}

} // namespace api
