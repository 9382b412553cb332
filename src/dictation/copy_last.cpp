#include "dictation/copy_last.hpp"

#include "base/log.hpp"
#include "state/app_state.hpp"
#include "paste/paste.hpp"
#include "shell/app.hpp"

namespace dictation {

base::Result<bool> copy_last(shell::App& app) {
    std::optional<std::string> text = app.state<AppState>().last_text.take();
    if (!text) {
        return false;
    }
    if (auto copied = paste::copy(*app.services().desktop.clipboard, *text); !copied) {
        return base::fail(std::move(copied.error()));
    }
    base::log::logger("orvane_desktop_lib::dictation")
        ->info("copied the last dictation to the clipboard from the bar");
    return true;
}

} // namespace dictation
