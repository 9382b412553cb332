#pragma once

#include "api/api_client.hpp"
#include "state/app_state.hpp"

// The service client for the address in the settings. It lives with the account layer, which reads the
// settings, so that the client itself knows nothing of the application's state.
namespace api {

// A client for the base address in the settings, built under the settings lock.
[[nodiscard]] inline base::Result<ApiClient> client_from_state(dictation::AppState& state) {
    return state.settings.with(
        [](const dictation::Settings& settings) { return ApiClient::create(settings.base_url); });
}

} // namespace api
