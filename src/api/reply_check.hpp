#pragma once

#include "api/api_client.hpp"
#include "base/error.hpp"

#include <string>
#include <string_view>

namespace api {

// The shared reply check: a status from 200 to 299 passes the reply back unchanged. Any other fails
// with the body's "error" string, or, only when the body has no "error" member at all, its "message"
// string; otherwise "Request failed ({})" with the status and its reason phrase. The body is decoded
// by the charset of its Content-Type (a byte-order mark first); a body that could not be read counts
// as empty. The error has no context phrase.
[[nodiscard]] base::Result<Reply> check_response(Reply reply);

// The message a failed reply gives (the rules above).
std::string failure_message(const Reply& reply);

// The standard reason phrase of a status code, or nothing.
std::string_view reason_phrase(int status);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);

} // namespace api
