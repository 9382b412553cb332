#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace secrets {

// What the program knows of the signed-in account. Built whole from one token exchange and never
// changed in place; copies share nothing. The tokens never reach the pages.
struct Session {
    std::string access_token;
    std::string refresh_token;
    std::uint64_t expires_at = 0; // seconds since 1970-01-01 UTC
    std::string email;
    std::optional<std::string> full_name;

    bool operator==(const Session&) const = default;
};

// The stored text: the five keys in order, compact, "full_name" null when absent.
std::string render_session(const Session& session);

// Reads the stored text. The four first keys are required, "full_name" may be missing or null, other
// keys are skipped, a repeated key or anything but white space after the object fails.
[[nodiscard]] base::Result<Session> parse_session(std::string_view text);

} // namespace secrets
