// The recogniser's result messages on any text, applied to a running transcript: no crash, and a
// message that does not read changes nothing.
#include "base/json.hpp"
#include "stream/transcript.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > base::json::MAX_TEXT_BYTES) {
        return 0; // the socket fails a longer message before it is read
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    stream::TranscriptState state{"earlier words", true};
    const auto event = stream::assemble_transcript(state, text);
    if (!event && (state.text != "earlier words" || !state.pending)) {
        std::abort();
    }
    return 0;
}
