// The check of a failed service reply on any body. The input's first line is the status and the
// Content-Type ("500 text/plain; charset=utf-16le"); the rest is the body's bytes.
#include "api/reply_check.hpp"
#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    api::Reply reply;
    reply.url = "https://app.orvane.ai/api/v1/dictation/bootstrap";
    reply.status = 500;
    if (const auto line_end = input.find('\n'); line_end != std::string_view::npos) {
        const std::string_view line = input.substr(0, line_end);
        const auto space = line.find(' ');
        int status = 0;
        for (char c : line.substr(0, space)) {
            if (c < '0' || c > '9' || status > 999) {
                break;
            }
            status = status * 10 + (c - '0');
        }
        reply.status = status;
        if (space != std::string_view::npos) {
            reply.headers.emplace_back("Content-Type", std::string(line.substr(space + 1)));
        }
        input.remove_prefix(line_end + 1);
    }
    // The client stops a longer body at the cap and keeps it as unread.
    constexpr std::size_t cap = base::json::MAX_TEXT_BYTES;
    reply.body = std::string(input.substr(0, cap));
    if (input.size() > cap) {
        reply.body_error = base::Error(fmt::format("the reply body is larger than {} bytes", cap));
    }
    auto checked = api::check_response(reply);
    if (checked.has_value() != (reply.status >= 200 && reply.status <= 299)) {
        std::abort();
    }
    // An unread body names no error of its own.
    if (!checked && reply.body_error && checked.error().message().rfind("Request failed (", 0) != 0) {
        std::abort();
    }
    return 0;
}
