/*
 * Works out who asked for an address: it reduces addresses to origins and keeps a short,
 * newest-first list of navigation facts. A lookup searches that list before it falls back on the
 * origin inside a blob: address, so a recorded request outranks what the address itself says.
 */
#include "shell/request_facts.hpp"

#include "base/text.hpp"

#include <boost/url/parse.hpp>

namespace shell {

namespace {

// The seventeenth request pushes out the first.
constexpr std::size_t KEPT = 16;

std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

} // namespace

std::string origin_of_address(std::string_view address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
        return {};
    }
    std::string origin =
        base::to_lower_ascii(parsed->scheme()) + "://" + base::to_lower_ascii(parsed->encoded_host());
    if (parsed->has_port()) {
        origin += ":" + std::string(parsed->port());
    }
    return origin;
}

std::string blob_origin(std::string_view address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed || !base::iequals_ascii(parsed->scheme(), "blob")) {
        return {};
    }
    const std::string_view inner = parsed->encoded_path();
    auto maker = boost::urls::parse_uri(inner);
    if (!maker ||
        !(base::iequals_ascii(maker->scheme(), "http") || base::iequals_ascii(maker->scheme(), "https"))) {
        return {};
    }
    return origin_of_address(inner);
}

void RecentRequests::add(NavigationRequest facts) {
    recent_.push_front(std::move(facts));
    if (recent_.size() > KEPT) {
        recent_.pop_back();
    }
}

std::optional<NavigationRequest> RecentRequests::facts_of(std::string_view url) const {
    const std::string_view key = without_fragment(url);
    // Newest first, so a repeated address yields its latest facts.
    for (const NavigationRequest& facts : recent_) {
        if (without_fragment(facts.url) == key) {
            return facts;
        }
    }
    if (std::string origin = blob_origin(url); !origin.empty()) {
        NavigationRequest facts;
        facts.url = std::string(url);
        facts.initiator = std::move(origin);
        return facts;
    }
    return std::nullopt;
}

} // namespace shell
