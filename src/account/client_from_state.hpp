#pragma once

#include "api/api_client.hpp"
#include "state/app_state.hpp"

// The service client belongs to the account layer's callers as the settings name its address; the
// client itself knows nothing of the settings.
namespace api {

// A client for the base address in the settings, built under the settings lock.
[[nodiscard]] inline base::Result<ApiClient> client_from_state(dictation::AppState& state) {
    return state.settings.with(
        [](const dictation::Settings& settings) { return ApiClient::create(settings.base_url); });
}

} // namespace api
