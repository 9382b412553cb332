#pragma once

#include "api/api_client.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"

#include <cstdint>
#include <string>

namespace api {

// The layout endpoint's reply; a missing text reads as the empty text.
struct Formatted {
    std::string text;
    bool operator==(const Formatted&) const = default;
};

[[nodiscard]] base::Result<Formatted> read_formatted(const base::json::Node& node);

// Lays the text out under the note template, under the layout limit.
base::Task<base::Result<Formatted>> format_text(ApiClient client,
                                                std::string access_token,
                                                std::string text,
                                                std::int64_t note_template_id,
                                                std::string language);

} // namespace api
