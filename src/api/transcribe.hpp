#pragma once

#include "api/api_client.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace api {

// The transcription endpoint's reply; a missing member reads as the empty text.
struct Transcription {
    std::string transcript; // the raw words
    std::string text;       // the text to paste
    bool operator==(const Transcription&) const = default;
};

[[nodiscard]] base::Result<Transcription> read_transcription(const base::json::Node& node);

// Uploads a WAV recording for transcription (multipart: audio, language, cleanup and, when a template
// applies, note_template_id), under the upload limit.
base::Task<base::Result<Transcription>> transcribe(ApiClient client,
                                                   std::string access_token,
                                                   std::string wav,
                                                   std::string language,
                                                   bool cleanup,
                                                   std::optional<std::int64_t> note_template_id);

} // namespace api
