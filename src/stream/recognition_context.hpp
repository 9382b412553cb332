#pragma once

#include "api/records.hpp"

#include <nlohmann/json.hpp>

namespace stream {

// The first message of every connection: department, format, stt_context, terms and topic, in that
// order ("Medical" for an empty department or topic). Sent compact.
nlohmann::ordered_json recognition_context(const api::Stt& stt);

} // namespace stream
