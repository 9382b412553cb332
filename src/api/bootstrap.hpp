#pragma once

#include "api/api_client.hpp"
#include "api/records.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"

#include <string>

namespace api {

// GET /api/v1/dictation/bootstrap with the bearer token. A 404 gives "{} is missing GET
// /api/v1/dictation/bootstrap — the server needs updating"; the record is neither cached nor applied.
base::Task<base::Result<Bootstrap>> fetch_bootstrap(ApiClient client, std::string access_token);

// PATCH /api/v1/dictation/preferences {"preferences": <the set members>} with the bearer token. A 404
// gives "{} does not keep desktop preferences yet"; the reply body is not read.
base::Task<base::Result<void>>
patch_preferences(ApiClient client, std::string access_token, DesktopPreferences preferences);

} // namespace api
