#pragma once

#include "api/api_client.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace api {

// One dictation for the account's history.
struct DictationRecord {
    std::string audio; // the recording as WAV
    std::string transcript;
    std::string text; // what was pasted
    std::string language;
    std::uint64_t duration_ms = 0;
    std::string gesture; // "hold" or "latched"
    std::optional<std::int64_t> note_template_id;
};

// Sends the record to the history (multipart, in the service's field order) under the upload limit.
// The reply's body is not read.
base::Task<base::Result<void>>
keep_dictation(ApiClient client, std::string access_token, DictationRecord record);

} // namespace api
