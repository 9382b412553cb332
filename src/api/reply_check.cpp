/*
 * Decides whether a reply counts as a success and words the error when it does not. check_response
 * passes 2xx replies through and gives the others to failure_message, which decodes the body,
 * looks for the service's own text in its JSON and otherwise falls back on the status. The reason
 * phrases come from a fixed table, so that wording does not depend on what the server sent.
 */
#include "api/reply_check.hpp"

#include "api/text_decoding.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <utility>

namespace api {

namespace {

// The longest service error text a page is given, in characters: a few lines of a message box.
constexpr std::size_t MAX_SHOWN_CHARS = 300;

// Searched from front to back, so the entries need no sorting; 103 at the end is found like the
// others.
constexpr std::pair<int, std::string_view> REASONS[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {103, "Early Hints"},
};

// The last member of that name, as a JSON object that repeats a key keeps the last one.
const base::json::Node* member(const base::json::Node& object, std::string_view key) {
    const base::json::Node* found = nullptr;
    for (const auto& m : object.members()) {
        if (m.key == key) {
            found = &m.value;
        }
    }
    return found;
}

} // namespace

std::string_view reason_phrase(int status) {
    for (const auto& [code, phrase] : REASONS) {
        if (code == status) {
            return phrase;
        }
    }
    // No phrase in the table is empty, so an empty view reliably means an unknown code.
    return {};
}

std::string status_text(int status) {
    const std::string_view phrase = reason_phrase(status);
    // Pads to three digits: a status of 0 reads as "000 <unknown status code>".
    return fmt::format("{:03} {}", status,
                       phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string failure_message(const Reply& reply) {
    // A body whose reading failed counts as empty text, which is not valid JSON and so leads to
    // the fallback at the end.
    const std::string text =
        reply.body_error ? std::string()
                         : decode_text(reply.body, encoding_of_content_type(reply.header("content-type")));
    // Text that is no JSON, or JSON with another top-level kind such as an array, also goes to the
    // fallback.
    if (auto root = base::json::parse(text); root && root->kind == base::json::Node::Kind::Object) {
        const base::json::Node* taken = member(*root, "error");
        // Depends on the key being absent, not on its value: {"error": null, "message": "x"} takes
        // the null, fails the string test below and ends in the fallback.
        if (taken == nullptr) {
            taken = member(*root, "message");
        }
        if (taken != nullptr && taken->kind == base::json::Node::Kind::String) {
            // Pages show this text: a service that sends a page of text gets a readable line there,
            // and the log keeps the whole of it.
            std::string shown = base::shorten(taken->text(), MAX_SHOWN_CHARS);
            if (shown.size() != taken->text().size()) {
                base::log::logger("orvane_desktop_lib::api")
                    ->warn("the service's whole error text: {}", taken->text());
            }
            return shown;
        }
    }
    // A 502 with an HTML page as its body gives "Request failed (502 Bad Gateway)".
    return fmt::format("Request failed ({})", status_text(reply.status));
}

base::Result<Reply> check_response(Reply reply) {
    // Redirects and 1xx codes count as failures too: a 304 gives an error.
    if (reply.status >= 200 && reply.status <= 299) {
        return reply;
    }
    return base::fail(failure_message(reply));
}

} // namespace api
