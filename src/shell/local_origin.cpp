#include "shell/local_origin.hpp"

#include "base/text.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace shell {

std::string page_url(std::string_view path) {
    if (boost::urls::parse_absolute_uri(path)) {
        return std::string(path);
    }
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    return fmt::format("{}://{}/{}", LOCAL_SCHEME, LOCAL_HOST, path);
}

bool is_local_url(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) {
        return false;
    }
    return base::iequals_ascii(parsed->scheme(), LOCAL_SCHEME) && !parsed->has_userinfo() &&
           !parsed->has_port() && base::iequals_ascii(parsed->encoded_host(), LOCAL_HOST);
}

} // namespace shell
