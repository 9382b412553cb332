#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dictation {

// The transcript stage's outcome, handed to the delivery and the history.
struct DictationText {
    std::optional<std::int64_t> note_template_id;
    std::string transcript; // the raw words
    std::string text;       // what is pasted
    std::string language;   // the recognition language sent with the requests
};

} // namespace dictation
