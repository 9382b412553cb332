/*
 * Turns one dictation record into a multipart form and uploads it; the caller gets back either
 * success or the call's error.
 */
#include "api/keep_dictation.hpp"

#include "api/device.hpp"

#include <vector>

namespace api {

base::Task<base::Result<void>>
keep_dictation(ApiClient client, std::string access_token, DictationRecord record) {
    Form form{{}, "preparing the dictation for the history"};
    // Only the audio part carries a file name and a content type; the plain fields leave both
    // unset.
    form.parts.push_back(FormPart{"audio", std::move(record.audio), "dictation.wav", "audio/wav"});
    form.parts.push_back(FormPart{"transcript", std::move(record.transcript), std::nullopt, std::nullopt});
    // The parts stay in the order they are pushed, so a new field belongs at its place in the
    // service's order, not simply at the end.
    form.parts.push_back(FormPart{"text", std::move(record.text), std::nullopt, std::nullopt});
    form.parts.push_back(FormPart{"language", std::move(record.language), std::nullopt, std::nullopt});
    form.parts.push_back(
        FormPart{"duration_ms", std::to_string(record.duration_ms), std::nullopt, std::nullopt});
    form.parts.push_back(FormPart{"gesture", std::move(record.gesture), std::nullopt, std::nullopt});
    form.parts.push_back(FormPart{"device_name", device_label(), std::nullopt, std::nullopt});
    // An unset template leaves the part out altogether instead of sending an empty value.
    if (record.note_template_id) {
        form.parts.push_back(FormPart{"note_template_id", std::to_string(*record.note_template_id),
                                      std::nullopt, std::nullopt});
    }
    auto reply = co_await client.call(endpoints::KEEP_DICTATION, std::move(access_token), std::move(form),
                                      ReadBody::OnFailure);
    if (!reply) {
        co_return base::fail(reply.error());
    }
    co_return base::Result<void>{};
}

} // namespace api
