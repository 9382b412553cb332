/*
 * Sends a text to the layout endpoint and turns the JSON reply into a Formatted value; a failure
 * of the call or of the reader comes back as the result's error.
 */
#include "api/format_text.hpp"

namespace api {

base::Result<Formatted> read_formatted(const base::json::Node& node) {
    auto fields = base::json::Fields::read(node, "Formatted", {"text"});
    if (!fields) {
        return base::fail(fields.error());
    }
    const base::json::Node* text = fields->get("text");
    // Only an absent key ends here; a text that is present must pass the string reader.
    if (text == nullptr) {
        return Formatted{};
    }
    auto value = base::json::string(*text);
    if (!value) {
        return base::fail(value.error());
    }
    return Formatted{std::move(*value)};
}

base::Task<base::Result<Formatted>> format_text(ApiClient client,
                                                std::string access_token,
                                                std::string text,
                                                std::int64_t note_template_id,
                                                std::string language) {
    // The coroutine owns its strings by value and moves them into the body, so no caller's buffer
    // has to live on across the suspension.
    nlohmann::json body = {
        {"language", std::move(language)}, {"note_template_id", note_template_id}, {"text", std::move(text)}};
    auto reply = co_await client.call(endpoints::FORMAT, std::move(access_token), std::move(body));
    if (!reply) {
        co_return base::fail(reply.error());
    }
    co_return read_reply(*reply, read_formatted);
}

} // namespace api
