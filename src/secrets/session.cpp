/*
 * Turns a session into compact JSON text and back. Reading runs in stages: parse the text, collect
 * the known fields, then convert them one by one into a local session. The first failure is
 * returned as the error, so a caller gets a complete session or none.
 */
#include "secrets/session.hpp"

#include "base/json.hpp"

namespace secrets {

namespace json = base::json;

std::string render_session(const Session& session) {
    // The ordered type keeps keys as inserted; the plain nlohmann type would sort them, putting
    // "email" second.
    nlohmann::ordered_json out;
    out["access_token"] = session.access_token;
    out["refresh_token"] = session.refresh_token;
    out["expires_at"] = session.expires_at;
    out["email"] = session.email;
    // An absent name is written as null, which parse_session reads back as absent; an empty name
    // is written as "" instead.
    out["full_name"] = session.full_name ? nlohmann::ordered_json(*session.full_name) : nullptr;
    return json::dump_compact(out);
}

base::Result<Session> parse_session(std::string_view text) {
    auto root = json::parse(text);
    if (!root) {
        return tl::unexpected(root.error());
    }
    auto fields = json::Fields::read(*root, "struct Session",
                                     {"access_token", "refresh_token", "expires_at", "email", "full_name"},
                                     json::Fields::ArrayForm::Never);
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    Session session;
    // Assigns out only once the member is present and converts to a string; otherwise the error
    // goes back to the caller, which must return it.
    auto text_member = [&](std::string_view name, std::string& out) -> base::Result<void> {
        auto node = fields->require(name);
        if (!node) {
            return tl::unexpected(node.error());
        }
        auto value = json::string(**node);
        if (!value) {
            return tl::unexpected(value.error());
        }
        out = std::move(*value);
        return {};
    };
    if (auto ok = text_member("access_token", session.access_token); !ok) {
        return tl::unexpected(ok.error());
    }
    if (auto ok = text_member("refresh_token", session.refresh_token); !ok) {
        return tl::unexpected(ok.error());
    }
    auto expires = fields->require("expires_at");
    if (!expires) {
        return tl::unexpected(expires.error());
    }
    auto expires_at = json::u64(**expires);
    if (!expires_at) {
        return tl::unexpected(expires_at.error());
    }
    session.expires_at = *expires_at;
    if (auto ok = text_member("email", session.email); !ok) {
        return tl::unexpected(ok.error());
    }
    // A missing key skips this block and leaves full_name unset; a key that is present must still
    // convert, or the whole parse fails.
    if (const json::Node* name = fields->get("full_name")) {
        auto full_name = json::optional(*name, json::string);
        if (!full_name) {
            return tl::unexpected(full_name.error());
        }
        session.full_name = std::move(*full_name);
    }
    return session;
}

} // namespace secrets
