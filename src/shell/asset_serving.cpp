/*
 * Turns a request address into an asset's bytes, with a policy added when the asset is HTML. The
 * initiator is checked before the lookup, so a page of another origin gets the same refusal
 * whether or not the asset exists.
 */
#include "shell/asset_serving.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/local_origin.hpp"

#include <boost/url/parse.hpp>

namespace shell {

AssetResponse serve_asset(const AssetTable* assets,
                          std::string_view configured_policy,
                          std::string_view channel_secret,
                          std::string_view url,
                          std::string_view initiator) {
    auto log = base::log::logger("orvane_shell");
    if (!initiator.empty() && !is_local_url(initiator)) {
        log->warn("refused `{}` to a page of {}", url, initiator);
        return {AssetResponse::Status::Refused, {}, {}, {}};
    }
    std::optional<std::string> key;
    // A null table, an address that does not parse and a foreign host all leave the key empty, and
    // so end as NotFound.
    if (auto parsed = boost::urls::parse_absolute_uri(url);
        assets != nullptr && parsed && base::iequals_ascii(parsed->encoded_host(), LOCAL_HOST)) {
        key = resolve_asset_key(*assets, parsed->encoded_path());
    }
    std::optional<std::string> bytes = key ? assets->get(*key) : std::nullopt;
    if (!bytes) {
        log->error("no asset for `{}`", url);
        return {AssetResponse::Status::NotFound, {}, {}, {}};
    }
    AssetResponse response{AssetResponse::Status::Ok, content_type_of(*key), std::move(*bytes), {}};
    if (response.content_type == "text/html") {
        // Worked out from this page's own script sources, and before the body is rewritten, since
        // the rewrite embeds it.
        response.policy = page_policy(configured_policy, assets->script_sources(*key));
        response.body = with_policy_meta(response.body, response.policy, channel_secret);
    }
    return response;
}

} // namespace shell
