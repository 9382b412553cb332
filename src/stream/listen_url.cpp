/*
 * Builds the recogniser's listen address by joining the path to the advertised base, checking the
 * result as a URL and only then adding the form-encoded query with the token.
 */
#include "stream/listen_url.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>

#include <array>
#include <utility>

namespace stream {

// Works byte by byte: "a b&c~" becomes "a+b%26c%7E".
std::string form_encode(std::string_view text) {
    static constexpr auto kept = boost::urls::grammar::lut_chars(boost::urls::grammar::alnum_chars) +
                                 boost::urls::grammar::lut_chars("*-._");
    boost::urls::encoding_opts options;
    options.space_as_plus = true;
    return boost::urls::encode(text, kept, options);
}

base::Result<boost::urls::url>
listen_url(const api::Stt& stt, std::string_view token, std::string_view language) {
    std::string_view base = stt.websocket_url;
    // Strips every trailing slash, so the path never starts with a doubled one.
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    const std::string address = std::string(base) + "/v1/listen";
    // The result only views `address`, which must live until `url` copies it below.
    auto parsed = boost::urls::parse_absolute_uri(address);
    if (!parsed) {
        return base::fail(base::Error(parsed.error().message())
                              .context(fmt::format("{} is not a usable recogniser URL", base)));
    }
    const std::array<std::pair<std::string_view, std::string_view>, 5> parameters{{
        {"access_token", token},
        {"encounter_id", ""},
        {"language", language},
        {"env", stt.environment},
        {"service", stt.service},
    }};
    boost::urls::url url(*parsed);
    // A query the address already has stays in front of the parameters.
    std::string query =
        url.has_query() && !url.encoded_query().empty() ? std::string(url.encoded_query()) + "&" : "";
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) {
            query += '&';
        }
        query += form_encode(parameters[i].first) + '=' + form_encode(parameters[i].second);
    }
    // The parts are already encoded; set_query would escape their percent signs again, turning
    // "%26" into "%2526".
    url.set_encoded_query(query);
    return url;
}

} // namespace stream
