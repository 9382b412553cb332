/*
 * Turns a request into a transport plan, has it performed and sorts the outcome into a reply or an
 * error. The address and a form's content types are checked before the transport is started.
 * Endpoint calls go through the same sending routine and then have their status judged, while
 * direct senders get the reply with its status unjudged. Addresses are stripped of user
 * information before they enter the error texts built here.
 */
#include "api/api_client.hpp"

#include "api/reply_check.hpp"
#include "api/transport.hpp"
#include "base/durations.hpp"
#include "base/text.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

namespace api {

namespace {

std::chrono::milliseconds limit_of(Limit limit) {
    const auto& d = base::durations();
    switch (limit) {
    case Limit::Upload:
        return d.upload;
    case Limit::Layout:
        return d.layout;
    // Leaves the switch for the shared return below, which also catches a value without a case of
    // its own.
    case Limit::Request:
        break;
    }
    return d.request;
}

// Only absolute http and https addresses with a host are sent.
base::Result<void> check_address(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) {
        // An empty base address leaves only "/api/v1/auth/login", which has no colon and is
        // reported as relative. "localhost:3000" has one and parses with "localhost" as its
        // scheme, so it fails the scheme test below instead.
        return base::fail(url.find(':') == std::string::npos ? "relative URL without a base"
                                                             : "invalid URL: " + parsed.error().message());
    }
    const std::string scheme = base::to_lower_ascii(parsed->scheme());
    if (scheme != "http" && scheme != "https") {
        return base::fail("URL scheme is not allowed");
    }
    if (!parsed->has_authority() || parsed->encoded_host().empty()) {
        return base::fail("empty host");
    }
    return {};
}

bool is_token(std::string_view text) {
    // Empty text is no token, which also refuses a missing type, subtype or parameter name. The
    // cast is needed because isalnum is undefined for negative char values.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// type "/" subtype *( ";" parameter ), parameter values as tokens or quoted strings (RFC 9110 8.3.1).
// A part's content type goes into the body as a header line, so nothing else may pass.
bool is_media_type(std::string_view text) {
    const auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) {
            t.remove_prefix(1);
        }
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) {
            t.remove_suffix(1);
        }
        return t;
    };
    const auto quoted = [](std::string_view t) {
        // The length test keeps a single quote mark from counting as both the opening and the
        // closing one.
        if (t.size() < 2 || t.front() != '"' || t.back() != '"') {
            return false;
        }
        return std::all_of(t.begin() + 1, t.end() - 1, [](char c) {
            // Control characters other than tab are refused, so a value cannot hold a line break
            // and start another header line. The cast lets bytes from 0x80 up pass where char is
            // signed.
            return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f && c != '"');
        });
    };
    const auto semicolon = text.find(';');
    const std::string_view essence = text.substr(0, semicolon);
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos || !is_token(essence.substr(0, slash)) ||
        !is_token(essence.substr(slash + 1))) {
        return false;
    }
    std::string_view rest =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    // For "text/plain; charset=utf-8" the one round sees "charset=utf-8", and both sides of the
    // equals sign are tokens. A trailing semicolon leaves an empty parameter, which has no equals
    // sign and is refused. Without a semicolon the loop is skipped.
    while (semicolon != std::string_view::npos) {
        const auto next = rest.find(';');
        const std::string_view parameter = trim(rest.substr(0, next));
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos || !is_token(parameter.substr(0, equals)) ||
            !(is_token(parameter.substr(equals + 1)) || quoted(parameter.substr(equals + 1)))) {
            return false;
        }
        // Must come before the prefix is removed: npos + 1 wraps to 0, so the same parameter would
        // be read forever.
        if (next == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(next + 1);
    }
    return true;
}

base::Result<void> check_form(const Form& form) {
    for (const FormPart& part : form.parts) {
        // A part without a content type passes; the first bad one ends the check and is named in
        // the error.
        if (part.content_type && !is_media_type(*part.content_type)) {
            return base::failf("the content type of the form field `{}` is not a media type", part.name);
        }
    }
    return {};
}

} // namespace

std::optional<std::string_view> Reply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (base::iequals_ascii(key, name)) {
            // The view points into this reply's own headers, so it must not outlive them or a
            // change to them.
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

bool is_safe_base_url(std::string_view url) {
    // An https address passes on its first eight characters, in either case; whether it is well
    // formed is left to check_address.
    if (base::to_lower_ascii(url.substr(0, 8)) == "https://") {
        return true;
    }
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || parsed->scheme_id() != boost::urls::scheme::http) {
        return false;
    }
    switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
        return parsed->host_ipv4_address() == boost::urls::ipv4_address::loopback();
    case boost::urls::host_type::ipv6:
        return parsed->host_ipv6_address() == boost::urls::ipv6_address::loopback();
    case boost::urls::host_type::name:
        return base::to_lower_ascii(std::string_view(parsed->encoded_host())) == "localhost";
    default:
        return false;
    }
}

std::string display_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri_reference(url);
    // Text that does not parse, or that has no user information, comes back unchanged.
    if (!parsed || !parsed->has_userinfo()) {
        return std::string(url);
    }
    boost::urls::url copy(*parsed);
    copy.remove_userinfo();
    return std::string(copy.buffer());
}

base::Result<ApiClient> ApiClient::create(std::string_view base_url) {
    // The endpoint paths begin with "/", so stripping the base keeps the joined address from
    // getting a double slash there.
    while (!base_url.empty() && base_url.back() == '/') {
        base_url.remove_suffix(1);
    }
    if (auto ok = transport::ready(); !ok) {
        return tl::unexpected(std::move(ok.error()).context("building the HTTP client"));
    }
    return ApiClient(std::string(base_url));
}

base::Task<base::Result<Reply>> ApiClient::send(Request request) const {
    transport::Plan plan;
    plan.url = base_url_ + request.path;
    // Runs before the base address rule, so a malformed address is reported as a builder error and
    // not as an insecure one.
    if (auto ok = check_address(plan.url); !ok) {
        co_return tl::unexpected(std::move(ok.error()).context("builder error"));
    }
    if (!is_safe_base_url(base_url_)) {
        co_return base::fail(std::string(INSECURE_BASE_URL));
    }
    plan.method = request.method;
    plan.limit = limit_of(request.limit);
    plan.read = request.read;
    plan.not_found_ends = request.not_found_ends;
    if (request.bearer) {
        plan.headers.push_back("Authorization: Bearer " + *request.bearer);
    }
    std::string form_purpose;
    // A body holding neither JSON nor a form adds nothing to the plan.
    if (auto* json = std::get_if<nlohmann::json>(&request.body)) {
        plan.headers.emplace_back("Content-Type: application/json");
        plan.body = base::json::dump_compact(*json);
    } else if (auto* form = std::get_if<Form>(&request.body)) {
        if (auto ok = check_form(*form); !ok) {
            co_return tl::unexpected(std::move(ok.error()).context(form->purpose));
        }
        // Kept aside because the parts move into the plan, while a later form failure still needs
        // the purpose for its error.
        form_purpose = std::move(form->purpose);
        plan.form = std::move(form->parts);
    }
    // Taken now, since the plan is moved into the transport on the next line.
    const std::string shown = display_url(plan.url);
    auto outcome = co_await transport::perform(std::move(plan));
    // Two layers are unwrapped: an empty outer value means the request was abandoned, an inner
    // error that it failed without an outcome to inspect.
    if (!outcome) {
        co_return base::fail(fmt::format("the request for url ({}) was abandoned", shown));
    }
    if (!*outcome) {
        co_return tl::unexpected(
            std::move(outcome->error()).context(fmt::format("error sending request for url ({})", shown)));
    }
    transport::Outcome& done = **outcome;
    // Tested before the head, so that a form that could not be set up is reported under its
    // purpose and not as a sending error.
    if (done.form_failed) {
        co_return base::fail(base::Error(done.cause).context(form_purpose));
    }
    if (!done.head_complete) {
        co_return tl::unexpected(base::Error(done.failed ? done.cause : "connection closed before the reply")
                                     .context(fmt::format("error sending request for url ({})", shown)));
    }
    Reply reply;
    reply.url = shown;
    reply.status = done.status;
    reply.headers = std::move(done.headers);
    reply.body = std::move(done.body);
    // The head has arrived, so the status and headers stay usable. A 200 cut off midway returns as
    // a reply with the partial body and this error, which read_reply passes on before parsing.
    if (done.failed) {
        reply.body_error =
            base::Error(done.cause).context(fmt::format("error reading response body for url ({})", shown));
    }
    co_return reply;
}

base::Task<base::Result<Reply>> ApiClient::call(const Endpoint& endpoint,
                                                std::optional<std::string> access_token,
                                                Body body,
                                                ReadBody read) const {
    Request request;
    request.method = endpoint.method;
    request.path = std::string(endpoint.path);
    // A token handed in for an endpoint without bearer authorization is not sent.
    if (endpoint.bearer) {
        request.bearer = std::move(access_token);
    }
    request.body = std::move(body);
    request.limit = endpoint.limit;
    request.read = read;
    request.not_found_ends = !endpoint.not_found.empty();
    auto reply = co_await send(std::move(request));
    if (!reply) {
        co_return reply;
    }
    // Comes before check_response, so the endpoint's own text wins for a 404. The text is chosen
    // at run time, hence fmt::runtime; one without "{}" simply leaves the address unused.
    if (!endpoint.not_found.empty() && reply->status == 404) {
        co_return base::fail(fmt::format(fmt::runtime(endpoint.not_found), display_url(base_url_)));
    }
    co_return check_response(std::move(*reply));
}

} // namespace api
