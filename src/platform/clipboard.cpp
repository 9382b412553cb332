#include "platform/clipboard.hpp"

namespace platform {

bool ClipboardContents::empty() const { return (!text || text->empty()) && formats.empty(); }

std::size_t ClipboardContents::size() const {
    std::size_t bytes = 0;
    for (const Format& format : formats) {
        bytes += format.data.size();
    }
    return bytes;
}

base::Result<ClipboardContents> Clipboard::contents(std::size_t) {
    auto read = text();
    if (!read) {
        return base::fail(std::move(read.error()));
    }
    ClipboardContents out;
    out.text = std::move(*read);
    return out;
}

base::Result<void> Clipboard::set_contents(const ClipboardContents& contents) {
    return set_text(contents.text.value_or(""));
}

base::Result<void> Clipboard::put_text(std::string_view text, ClipboardHistory) { return set_text(text); }

} // namespace platform
