/*
 * Does the byte accounting for saved clipboard forms and supplies text-only fallbacks for a
 * Clipboard that handles nothing richer. keep() gives identical forms one storage, which is what
 * lets size() charge them once; keep() and room() both measure the space left through size().
 */
#include "platform/clipboard.hpp"

#include <algorithm>

namespace platform {

namespace {

const std::string NO_BYTES;

} // namespace

const std::string& SharedBytes::str() const { return bytes_ ? *bytes_ : NO_BYTES; }

// Never null: without storage the caller gets a new empty string.
std::shared_ptr<const std::string> SharedBytes::shared() const {
    return bytes_ ? bytes_ : std::make_shared<const std::string>();
}

bool ClipboardContents::empty() const { return (!text || text->empty()) && formats.empty(); }

std::size_t ClipboardContents::size() const {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < formats.size(); ++i) {
        // Compares storage, not content, so equal bytes count once only after keep() has merged
        // them.
        const bool counted = std::any_of(formats.begin(), formats.begin() + static_cast<std::ptrdiff_t>(i),
                                         [&](const Format& f) { return f.data.shares(formats[i].data); });
        bytes += counted ? 0 : formats[i].data.size();
    }
    return bytes;
}

bool ClipboardContents::keep(Format format, std::size_t limit) {
    const auto same =
        std::find_if(formats.begin(), formats.end(), [&](const Format& f) { return f.data == format.data; });
    if (same != formats.end()) {
        format.data = same->data;
    } else if (const std::size_t used = size(); used > limit || format.data.size() > limit - used) {
        over_limit.push_back(std::move(format.name));
        return false;
    }
    formats.push_back(std::move(format));
    return true;
}

std::size_t ClipboardContents::room(std::size_t limit, std::size_t size) const {
    const std::size_t used = this->size();
    const std::size_t left = used < limit ? limit - used : 0;
    const bool twin =
        std::any_of(formats.begin(), formats.end(), [&](const Format& f) { return f.data.size() == size; });
    // With limit 100 and 70 used, a 60-byte form gets 60 if a kept form has 60 bytes, otherwise
    // 30.
    return twin ? std::max(left, size) : left;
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

base::Result<void> Clipboard::give_up_primary() { return base::fail("there is no primary selection here"); }

base::Result<void> Clipboard::put_text(std::string_view text, ClipboardHistory) { return set_text(text); }

} // namespace platform
