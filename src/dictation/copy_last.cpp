/*
 * Takes the text off the offer before the clipboard is touched, so a second call made while the
 * copy is running finds nothing and returns false instead of copying the same words again.
 */
#include "dictation/copy_last.hpp"

#include "base/log.hpp"
#include "paste/paste.hpp"

namespace dictation {

base::Result<bool> copy_last(Engine& engine) {
    std::optional<std::string> text = engine.state.last_text.take();
    if (!text) {
        return false;
    }
    if (auto copied =
            paste::copy(*engine.services.desktop.clipboard, *text, platform::ClipboardHistory::LocalOnly);
        !copied) {
        return base::fail(std::move(copied.error()));
    }
    base::log::logger("orvane_desktop_lib::dictation")
        ->info("copied the last dictation to the clipboard from the bar");
    return true;
}

} // namespace dictation
