#pragma once

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/runtime.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace api {

inline constexpr std::string_view USER_AGENT = "Orvane-Desktop/0.1.17";

// The refusal of a base address that would carry the password or the tokens in clear text to another
// computer.
inline constexpr std::string_view INSECURE_BASE_URL = "The server address must start with https:// (http:// "
                                                      "only for this computer: 127.0.0.1, ::1 or localhost).";

// https:, or http: to this computer (127.0.0.1, ::1 or localhost) only.
bool is_safe_base_url(std::string_view url);

// Which of the wait limits a request runs under (base::durations()).
enum class Limit { Request, Upload, Layout };

// One row of the service's endpoint table.
struct Endpoint {
    std::string_view method;
    std::string_view path;
    bool bearer;                // sends "Authorization: Bearer <access token>"
    std::string_view not_found; // the error of a 404, "{}" standing for the base address; empty: none
    Limit limit;
};

namespace endpoints {
inline constexpr Endpoint LOG_IN{"POST", "/api/v1/auth/login", false, "", Limit::Request};
inline constexpr Endpoint REQUEST_CODE{"POST", "/api/v1/auth/passwordless", false, "", Limit::Request};
inline constexpr Endpoint VERIFY_CODE{"POST", "/api/v1/auth/passwordless_verify", false, "", Limit::Request};
inline constexpr Endpoint REFRESH{"POST", "/api/v1/auth/refresh", false, "", Limit::Request};
inline constexpr Endpoint LOG_OUT{"DELETE", "/api/v1/auth/logout", false, "", Limit::Request};
inline constexpr Endpoint WEB_SESSION{"POST", "/api/v1/auth/web_session", true,
                                      "this server cannot sign the Orvane window in yet", Limit::Request};
inline constexpr Endpoint BOOTSTRAP{
    "GET", "/api/v1/dictation/bootstrap", true,
    "{} is missing GET /api/v1/dictation/bootstrap \xE2\x80\x94 the server needs updating", Limit::Request};
inline constexpr Endpoint STT_TOKEN{
    "POST", "/api/v1/dictation/stt_token", true,
    "{} is missing POST /api/v1/dictation/stt_token \xE2\x80\x94 the server needs updating", Limit::Request};
inline constexpr Endpoint TRANSCRIBE{
    "POST", "/api/v1/dictation/transcribe", true,
    "{} is missing POST /api/v1/dictation/transcribe \xE2\x80\x94 the server needs updating", Limit::Upload};
inline constexpr Endpoint FORMAT{"POST", "/api/v1/dictation/format", true, "", Limit::Layout};
inline constexpr Endpoint KEEP_DICTATION{
    "POST", "/api/v1/dictation/record", true,
    "{} cannot keep dictations yet \xE2\x80\x94 the server needs updating", Limit::Upload};
inline constexpr Endpoint PREFERENCES{"PATCH", "/api/v1/dictation/preferences", true,
                                      "{} does not keep desktop preferences yet", Limit::Request};
} // namespace endpoints

// One part of a multipart form body.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

// A multipart form body.
struct Form {
    std::vector<FormPart> parts;
    // What the form is for: the context phrase of an error in setting it up ("preparing the audio upload").
    std::string purpose;
};

// A request body: none, JSON (written compact, keys in ascending order at every depth), or a form.
using Body = std::variant<std::monostate, nlohmann::json, Form>;

// How much of the reply a caller needs.
enum class ReadBody {
    Always,    // the record is read from it
    OnFailure, // only the reply check reads it; a passed reply ends at its head
    Never,     // the operation ends at the reply's head
};

struct Request {
    std::string_view method;
    std::string path;
    std::optional<std::string> bearer;
    Body body;
    Limit limit = Limit::Request;
    ReadBody read = ReadBody::Always;
    bool not_found_ends = false; // a 404 ends at its head (its endpoint has a text of its own)
};

struct Reply {
    std::string url; // the request's address as error texts show it
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // of the final reply, in order
    std::string body;
    std::optional<base::Error> body_error; // the body could not be read whole (it holds what came)

    // The first header of that name (ignoring ASCII case), or nothing.
    std::optional<std::string_view> header(std::string_view name) const;
};

// A client of the service bound to one base address. Copies are cheap; every operation builds its own
// and no connection is reused from one request to the next. Requests run on libcurl's own thread, so
// awaiting one never blocks a worker, and a caller may abandon one by cancelling the wait (a race with
// a timer does): the transfer then stops at once.
class ApiClient {
  public:
    // "new": the base address loses every trailing "/". Fails under "building the HTTP client".
    [[nodiscard]] static base::Result<ApiClient> create(std::string_view base_url);

    const std::string& base_url() const { return base_url_; }

    // Sends one request and waits for the reply. A transport failure is the HTTP client's error:
    // "builder error" for an unusable address (nothing is sent), INSECURE_BASE_URL for a base address
    // that is not is_safe_base_url (nothing is sent: an old or hand-made settings file may hold one),
    // "error sending request for url (…)"
    // over its cause up to the reply's head. A failure after the head is kept in Reply::body_error. A
    // form part whose content type is not a media type fails under the form's purpose; nothing is sent.
    base::Task<base::Result<Reply>> send(Request request) const;

    // The shared path of the endpoint table: send, the endpoint's 404 text, then check_response.
    base::Task<base::Result<Reply>> call(const Endpoint& endpoint,
                                         std::optional<std::string> access_token,
                                         Body body = {},
                                         ReadBody read = ReadBody::Always) const;

  private:
    explicit ApiClient(std::string base_url) : base_url_(std::move(base_url)) {}
    std::string base_url_;
};

// The address as an error text may show it: its user information (name and password) is left out.
std::string display_url(std::string_view url);

// Reads a passed reply's body as a record: a failed body read is returned as it is; a body that does
// not read is "error decoding response body for url (…)" over the JSON reader's message.
template <class F>
auto read_reply(const Reply& reply, F&& read) -> decltype(read(std::declval<const base::json::Node&>())) {
    if (reply.body_error) {
        return tl::unexpected(*reply.body_error);
    }
    auto root = base::json::parse(reply.body);
    auto record = root ? read(*root) : decltype(read(*root))(tl::unexpected(root.error()));
    if (!record) {
        return tl::unexpected(
            std::move(record.error())
                .context(fmt::format("error decoding response body for url ({})", reply.url)));
    }
    return record;
}

} // namespace api
