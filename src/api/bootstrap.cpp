/*
 * Two coroutines that each make one authenticated call through the client and pass a failed call's
 * error back unchanged; one turns the reply into a record, the other reports only success.
 */
#include "api/bootstrap.hpp"

namespace api {

base::Task<base::Result<Bootstrap>> fetch_bootstrap(ApiClient client, std::string access_token) {
    auto reply = co_await client.call(endpoints::BOOTSTRAP, std::move(access_token));
    if (!reply) {
        co_return tl::unexpected(reply.error());
    }
    co_return read_reply(*reply, read_bootstrap);
}

base::Task<base::Result<void>>
patch_preferences(ApiClient client, std::string access_token, DesktopPreferences preferences) {
    // When no preference is set this still sends {"preferences": {}}; the call is not skipped.
    nlohmann::json body{{"preferences", preferences.to_json()}};
    auto reply = co_await client.call(endpoints::PREFERENCES, std::move(access_token), std::move(body),
                                      ReadBody::OnFailure);
    if (!reply) {
        co_return tl::unexpected(reply.error());
    }
    co_return base::Result<void>();
}

} // namespace api
