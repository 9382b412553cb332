#pragma once

#include "base/error.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stream {

// The running transcript of one dictation's live recognition.
struct TranscriptState {
    std::string text;     // the final words so far
    bool pending = false; // the recogniser has shown words it has not yet given as final
};

// The payload of "dictation://interim": the final words so far, then the words not yet final.
struct InterimEvent {
    std::string text;
    std::string interim;

    nlohmann::json to_json() const;
    bool operator==(const InterimEvent&) const = default;
};

struct Alternative {
    std::string transcript;
};

struct Channel {
    std::vector<Alternative> alternatives;
};

// One result message from the recogniser. Either form is accepted: a plain `transcription`, or the
// first alternative of `channel`.
struct Recognised {
    std::optional<std::string> transcription;
    bool is_final = false;
    std::optional<Channel> channel;

    // Fails on anything but a JSON object of this form (unknown keys aside).
    [[nodiscard]] static base::Result<Recognised> read(std::string_view text);
};

// Applies one text message to the transcript. Nothing when the message is unreadable or carries no
// words; the state is then unchanged.
std::optional<InterimEvent> assemble_transcript(TranscriptState& state, std::string_view text);

} // namespace stream
