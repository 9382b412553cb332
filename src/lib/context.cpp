/*
 * Assembles the configuration the shell starts with, from constants, the window icon, the grants
 * and the embedded pages. Inputs are checked along the way, and a failed check returns an error in
 * place of a partly filled context. build_context is a plain forwarder to generate_context.
 */
#include "lib/context.hpp"

#include "lib/window_icon.hpp"
#include "update/version.hpp"

#include <boost/url/parse.hpp>

namespace lib {

// Every grant names both pages, so a page with another label gets none of these calls.
std::vector<shell::Grant> window_grants() {
    const std::vector<std::string> pages{"main", "overlay"};
    return {
        {"event:listen", pages, {}},
        {"event:unlisten", pages, {}},
        {"window:toggle_maximize", pages, {}},
        // The strip moves the window that holds it, and may do nothing else.
        {"window:start_dragging", pages, {"webapp-strip"}},
    };
}

base::Result<shell::Context> generate_context(std::shared_ptr<const shell::AssetTable> assets) {
    // Tested before the pointer is moved into the context at the end, where a null would go
    // unnoticed.
    if (!assets) {
        return base::fail("the embedded pages are missing");
    }
    // The parsed version is discarded; the context keeps the original text.
    if (!update::parse_version(VERSION)) {
        return base::failf("the version `{}` is not a semantic version", VERSION);
    }
    shell::Context context;
    context.product_name = PRODUCT_NAME;
    context.version = VERSION;
    context.identifier = IDENTIFIER;
    context.content_security_policy = CONTENT_SECURITY_POLICY;
    context.dev_url = "http://localhost:5273";
    // Again parsed purely as a check, so a mistyped address is reported here with its text.
    if (!boost::urls::parse_absolute_uri(context.dev_url)) {
        return base::failf("the development address `{}` does not parse", context.dev_url);
    }
    context.dist_dir = "../dist";
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
    context.plugins = nlohmann::ordered_json::object();
    context.plugins["updater"] = {
        {"endpoints", {UPDATE_ENDPOINT}},
        {"pubkey", UPDATE_PUBLIC_KEY},
        {"windows", {{"installMode", "passive"}}},
    };
    context.package = {std::string(PRODUCT_NAME), std::string(VERSION), "Orvane",
                       "Dictate into any application, anywhere on your desktop.", "orvane-desktop"};
    context.default_window_icon_png = std::string(default_window_icon());
    context.grants = window_grants();
    // Moving hands over this function's share of the table, so assets must not be used after this
    // line.
    context.assets = std::move(assets);
    return context;
}

base::Result<shell::Context> build_context(std::shared_ptr<const shell::AssetTable> assets) {
    return generate_context(std::move(assets));
}

} // namespace lib
