#pragma once

#include "base/runtime.hpp"
#include "state/dictation_start.hpp"
#include "state/engine.hpp"

#include <functional>

namespace dictation {

// The asynchronous half of a start: live recognition, the microphone, the recording sink, and the
// dictation on the air (or abandoned when a finish came first, or its failure shown on the bar).
// Clears AppState.starting whatever happens. The lifecycle hands it its two calls back:
// `released_early` when the key of a held start came up before the dictation was on the air (on this
// task's worker), and `at_cap`, which the recording sink calls once when the recording reaches its cap
// (on the audio thread, without blocking).
base::Task<void> start_task(Engine& engine,
                            DictationStart dictation,
                            std::function<void()> released_early,
                            std::function<void()> at_cap);

} // namespace dictation
