#pragma once

#include "platform/foreground.hpp"
#include "state/service_account.hpp"

#include <cstdint>

namespace dictation {

// One dictation as it started, the one record its road carries from the start task through the live
// recognition, the dictation on the air, the finish task and the delivery to the history.
struct DictationStart {
    // The start's id, taken from AppState.generation: the bar is this dictation's while no newer start or
    // finish has taken it, AppState.current_dictation holds it while this is the newest start (the
    // interim text goes by it), and the recording sink's cap delivers only this id.
    std::uint64_t id = 0;
    // The address and account it started under: what it sends to the service goes there or nowhere.
    ServiceAccount pinned;
    // The window in front when the start began; the paste brings it forward.
    platform::WindowHandle target = 0;
    // A double tap or a start the shell asked for; false for a hold.
    bool latched = false;
};

} // namespace dictation
