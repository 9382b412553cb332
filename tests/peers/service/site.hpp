#pragma once

#include "service/fake_service.hpp"

#include <optional>
#include <string>

// The service's own web application, as small as the desktop program's window needs it: a sign-in
// address that sets the site's session and redirects into the site, pages painted in the site's stored
// theme, a sign-out through `fetch`, and a link to another origin.
namespace fake {

// The site's reply to a request, or nothing when the request is not the site's. `base_url` is the
// service's own address ("http://127.0.0.1:PORT").
std::optional<Reply> site_reply(const Request& request, const std::string& base_url);

// The address of the same service under another origin (localhost instead of 127.0.0.1).
std::string other_origin(const std::string& base_url);

// Whether the request carries the session the site's sign-in address set.
bool site_signed_in(const Request& request);

// A page of the site around `content` (markup): the title, who is signed in (`account`, shown as text;
// empty when nobody is), the site's stored theme and its buttons.
std::string site_page(const std::string& title, const std::string& content, const std::string& account);

// An HTML reply that no cache keeps.
Reply html_reply(const std::string& body);

} // namespace fake
