#pragma once

#include "state/service_account.hpp"

#include <cstdint>

namespace dictation {

// One dictation as it started, carried under this name by every step of its road: the start task, the
// dictation on the air, the finish task, the delivery and the history.
struct DictationStart {
    // The start's id, taken from AppState.generation. AppState.current_dictation holds it while this is the
    // newest start (the interim text goes by it), and the recording sink's cap delivers only this id.
    std::uint64_t id = 0;
    // The address and account it started under: what it sends to the service goes there or nowhere.
    ServiceAccount pinned;
};

} // namespace dictation
