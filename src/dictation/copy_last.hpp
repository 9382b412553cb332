#pragma once

#include "base/error.hpp"
#include "state/engine.hpp"

namespace dictation {

// Copies the dictation text on offer from the bar (AppState.last_text) to the clipboard and takes it off
// the offer: true when it copied, false when nothing was on offer. A failed copy is returned, and the
// text is gone from the offer all the same. Blocks: runs on the blocking pool.
[[nodiscard]] base::Result<bool> copy_last(Engine& engine);

} // namespace dictation
