/*
 * Builds and recognises addresses of the local origin and decides which navigations a view may
 * make. judge_navigation applies the fixed rule of may_navigate to the main frame first and asks
 * the view's handler after it, so a handler can refuse more but cannot allow what the rule
 * forbids. only_our_pages makes such a handler.
 */
#include "shell/local_origin.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

namespace shell {

std::string page_url(std::string_view path) {
    if (boost::urls::parse_absolute_uri(path)) {
        return std::string(path);
    }
    // Leading slashes go, so "/overlay.html" and "overlay.html" give the same address.
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    return fmt::format("{}://{}/{}", LOCAL_SCHEME, LOCAL_HOST, path);
}

bool is_local_url(std::string_view url) {
    // A fragment names a place in the same document: it changes nothing of where the document is from.
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return false;
    }
    return base::iequals_ascii(parsed->scheme(), LOCAL_SCHEME) && !parsed->has_userinfo() &&
           !parsed->has_port() && base::iequals_ascii(parsed->encoded_host(), LOCAL_HOST);
}

bool may_navigate(std::string_view current, std::string_view target, bool by_program) {
    // Only one case is refused: a foreign document leading to a local page without the program
    // asking.
    return by_program || current.empty() || is_local_url(current) || !is_local_url(target);
}

bool judge_navigation(const NavigationRequest& request,
                      const std::function<bool(const NavigationRequest& request)>& handler,
                      bool frames_judged) {
    if (!request.main_frame) {
        return !frames_judged || !handler || handler(request);
    }
    if (!may_navigate(request.document, request.url, request.by_program)) {
        auto document = boost::urls::parse_absolute_uri(request.document);
        // The log names just scheme and authority when the document's address parses, else the
        // whole text.
        std::string origin = request.document;
        if (document) {
            origin = fmt::format("{}://{}", document->scheme(), document->encoded_authority());
        }
        base::log::logger("orvane_shell")->warn("refused `{}` to a page of {}", request.url, origin);
        return false;
    }
    return !handler || handler(request);
}

std::function<bool(const NavigationRequest& request)> only_our_pages(std::string view_label) {
    return [label = std::move(view_label)](const NavigationRequest& request) {
        if (is_local_url(request.url)) {
            return true;
        }
        base::log::logger("orvane_shell")
            ->warn("the {} view shows our pages only; refused {}", label, request.url);
        return false;
    };
}

} // namespace shell
