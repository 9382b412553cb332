/*
 * Copies the recogniser settings into an ordered JSON object, which keeps insertion order, so the
 * order of the assignments is the order sent.
 */
#include "stream/recognition_context.hpp"

namespace stream {

nlohmann::ordered_json recognition_context(const api::Stt& stt) {
    nlohmann::ordered_json context;
    context["department"] = stt.department.empty() ? "Medical" : stt.department;
    context["format"] = "structured medical dictation";
    context["stt_context"] = stt.stt_context;
    // Created up front so that without terms the key still holds an empty array.
    context["terms"] = nlohmann::ordered_json::array();
    for (const auto& term : stt.terms) {
        context["terms"].push_back(term);
    }
    context["topic"] = stt.topic.empty() ? "Medical" : stt.topic;
    return context;
}

} // namespace stream
