// The settings file's reading rules on any text. What reads, once its older shortcut form is migrated as
// the loader does, must render to a file that reads back as the same settings.
#include "base/json.hpp"
#include "state/settings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > base::json::MAX_TEXT_BYTES) {
        return 0; // the loader reads no longer file
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = dictation::read_settings(text);
    if (!read) {
        return 0;
    }
    dictation::migrate_hotkey(read->hotkey);
    const std::string rendered = dictation::render_settings(*read);
    auto again = dictation::read_settings(rendered);
    if (!again || !(*again == *read)) {
        std::abort();
    }
    return 0;
}
