#pragma once

#include "api/records.hpp"
#include "base/error.hpp"

#include <boost/url/url.hpp>

#include <string_view>

namespace stream {

// The recogniser's listen address: the advertised websocket_url without its trailing "/", then
// "/v1/listen" and the query access_token, encounter_id (always empty), language, env and service,
// each form-encoded and present even when empty. The address carries the recogniser token: it must
// not reach a log, an error text or the bar. Fails with "{} is not a usable recogniser URL".
[[nodiscard]] base::Result<boost::urls::url>
listen_url(const api::Stt& stt, std::string_view token, std::string_view language);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX".
std::string form_encode(std::string_view text);

} // namespace stream
