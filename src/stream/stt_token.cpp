/*
 * Turns a JSON node into the token in three steps and stops at the first that fails: the object's
 * form, the presence of access_token, then its type, passing that step's error on unchanged.
 */
#include "stream/stt_token.hpp"

namespace stream {

base::Result<SttToken> SttToken::read(const base::json::Node& node) {
    namespace json = base::json;
    auto fields =
        json::Fields::read(node, "struct SttToken", {"access_token"}, json::Fields::ArrayForm::Never);
    if (!fields) {
        return tl::unexpected(std::move(fields.error()));
    }
    auto member = fields->require("access_token");
    if (!member) {
        return tl::unexpected(std::move(member.error()));
    }
    auto token = json::string(**member);
    if (!token) {
        return tl::unexpected(std::move(token.error()));
    }
    return SttToken{std::move(*token)};
}

} // namespace stream
