/*
 * Parses one recogniser message and folds its words into the running transcript.
 * assemble_transcript reads the whole message through Recognised::read before it touches the
 * state, so a bad message leaves nothing half applied. Final words are appended to the state for
 * good; interim words travel only in the returned event, and the next message brings its own.
 */
#include "stream/transcript.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

namespace stream {

namespace json = base::json;

namespace {

// Reads a member that may be left out; `out` keeps its default then.
template <class T, class F>
base::Result<void> take(const json::Fields& fields, std::string_view name, T& out, F&& read) {
    // A failed read returns before the assignment, so `out` changes only when a whole value is
    // there.
    if (const json::Node* node = fields.get(name)) {
        auto value = read(*node);
        if (!value) {
            return tl::unexpected(std::move(value.error()));
        }
        out = std::move(*value);
    }
    return {};
}

base::Result<Alternative> read_alternative(const json::Node& node) {
    auto fields =
        json::Fields::read(node, "struct Alternative", {"transcript"}, json::Fields::ArrayForm::Never);
    if (!fields) {
        return tl::unexpected(std::move(fields.error()));
    }
    Alternative alternative;
    if (auto ok = take(*fields, "transcript", alternative.transcript, json::string); !ok) {
        return tl::unexpected(std::move(ok.error()));
    }
    return alternative;
}

base::Result<Channel> read_channel(const json::Node& node) {
    auto fields =
        json::Fields::read(node, "struct Channel", {"alternatives"}, json::Fields::ArrayForm::Never);
    if (!fields) {
        return tl::unexpected(std::move(fields.error()));
    }
    Channel channel;
    auto alternatives = [](const json::Node& n) { return json::list(n, read_alternative); };
    if (auto ok = take(*fields, "alternatives", channel.alternatives, alternatives); !ok) {
        return tl::unexpected(std::move(ok.error()));
    }
    return channel;
}

// Needs at least one character, since front() of an empty view is undefined. Only the first one
// counts: ", and" joins directly, "and," gets a space.
bool joins_without_space(std::string_view words) {
    return std::string_view("!,.;?:").find(words.front()) != std::string_view::npos;
}

} // namespace

nlohmann::json InterimEvent::to_json() const { return {{"text", text}, {"interim", interim}}; }

base::Result<Recognised> Recognised::read(std::string_view text) {
    auto root = json::parse(text);
    if (!root) {
        return tl::unexpected(std::move(root.error()));
    }
    auto fields = json::Fields::read(*root, "struct Recognised", {"transcription", "is_final", "channel"},
                                     json::Fields::ArrayForm::Never);
    if (!fields) {
        return tl::unexpected(std::move(fields.error()));
    }
    Recognised recognised;
    auto transcription = [](const json::Node& n) { return json::optional(n, json::string); };
    auto channel = [](const json::Node& n) { return json::optional(n, read_channel); };
    // All three members are read before the loop looks at a result; the first failure in the order
    // written is the one returned.
    for (auto ok : {take(*fields, "transcription", recognised.transcription, transcription),
                    take(*fields, "is_final", recognised.is_final, json::boolean),
                    take(*fields, "channel", recognised.channel, channel)}) {
        if (!ok) {
            return tl::unexpected(std::move(ok.error()));
        }
    }
    return recognised;
}

std::optional<InterimEvent> assemble_transcript(TranscriptState& state, std::string_view text) {
    auto recognised = Recognised::read(text);
    if (!recognised) {
        return std::nullopt;
    }
    // The plain transcription wins when it is there at all, even if it is only spaces.
    std::string_view chosen;
    // An empty transcription falls through to the channel. One of only spaces is chosen, trimmed
    // to nothing below, and ends the call without an event even if the channel has words.
    if (recognised->transcription && !recognised->transcription->empty()) {
        chosen = *recognised->transcription;
    } else if (recognised->channel && !recognised->channel->alternatives.empty()) {
        chosen = recognised->channel->alternatives.front().transcript;
    }
    // Both views point into `recognised`, so they hold only as long as it does.
    const std::string_view words = base::trim(chosen);
    if (words.empty()) {
        return std::nullopt;
    }
    if (recognised->is_final) {
        // After "Hello", the final words "world" give "Hello world" and "." gives "Hello."; the
        // first words of a transcript get no space before them.
        if (!state.text.empty() && !joins_without_space(words)) {
            state.text += ' ';
        }
        state.text += words;
        state.pending = false;
        return InterimEvent{state.text, ""};
    }
    state.pending = true;
    // The stored text is left without these words, so a later final message can add its own
    // version without doubling them.
    return InterimEvent{state.text, std::string(words)};
}

} // namespace stream
