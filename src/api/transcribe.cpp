/*
 * Sends one recording as a form and turns the JSON reply into a pair of texts. The coroutine
 * builds the form, awaits the client's call, then hands the reply to read_reply together with
 * read_transcription as its parser. A failed call returns its error before any parsing.
 */
#include "api/transcribe.hpp"

#include <vector>

namespace api {

namespace {

// Only absence gives the empty string; a member that is present must pass base::json::string,
// whose error goes back to the caller.
base::Result<std::string> optional_text(const base::json::Fields& fields, std::string_view name) {
    const base::json::Node* node = fields.get(name);
    if (node == nullptr) {
        return std::string();
    }
    return base::json::string(*node);
}

} // namespace

base::Result<Transcription> read_transcription(const base::json::Node& node) {
    auto fields = base::json::Fields::read(node, "Transcription", {"transcript", "text"});
    if (!fields) {
        return base::fail(fields.error());
    }
    auto transcript = optional_text(*fields, "transcript");
    if (!transcript) {
        return base::fail(transcript.error());
    }
    auto text = optional_text(*fields, "text");
    if (!text) {
        return base::fail(text.error());
    }
    return Transcription{std::move(*transcript), std::move(*text)};
}

// Parameters are taken by value so that the coroutine owns them while it is suspended.
base::Task<base::Result<Transcription>> transcribe(ApiClient client,
                                                   std::string access_token,
                                                   std::string wav,
                                                   std::string language,
                                                   bool cleanup,
                                                   std::optional<std::int64_t> note_template_id) {
    Form form{{}, "preparing the audio upload"};
    form.parts.push_back(FormPart{"audio", std::move(wav), "dictation.wav", "audio/wav"});
    form.parts.push_back(FormPart{"language", std::move(language), std::nullopt, std::nullopt});
    form.parts.push_back(FormPart{"cleanup", cleanup ? "true" : "false", std::nullopt, std::nullopt});
    // Tests presence, not value: an id of 0 is still sent, as "0".
    if (note_template_id) {
        form.parts.push_back(
            FormPart{"note_template_id", std::to_string(*note_template_id), std::nullopt, std::nullopt});
    }
    // Token and form are moved away here, so a second call would have to build them again.
    auto reply = co_await client.call(endpoints::TRANSCRIBE, std::move(access_token), std::move(form));
    if (!reply) {
        co_return base::fail(reply.error());
    }
    co_return read_reply(*reply, read_transcription);
}

} // namespace api
