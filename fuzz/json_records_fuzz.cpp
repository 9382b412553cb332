// The strict JSON reader and the typed readers of the service's records on any text: no crash, no
// unbounded recursion, and an error (never a partial record) for what does not read.
#include "api/format_text.hpp"
#include "api/records.hpp"
#include "api/transcribe.hpp"
#include "base/json.hpp"
#include "secrets/session.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > base::json::MAX_TEXT_BYTES) {
        return 0; // the client fails a longer reply before any reader sees it
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto root = base::json::parse(text);
    if (!root) {
        return 0;
    }
    static_cast<void>(root->describe());
    static_cast<void>(api::read_bootstrap(*root));
    static_cast<void>(api::read_token_response(*root));
    static_cast<void>(api::read_transcription(*root));
    static_cast<void>(api::read_formatted(*root));
    static_cast<void>(secrets::parse_session(text));
    return 0;
}
