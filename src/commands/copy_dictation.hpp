#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "state/engine.hpp"

namespace commands {

// The body of the asynchronous `copy_dictation` command: runs dictation::copy_last on the blocking pool.
// True when it copied, false when nothing was on offer. Unlike other commands, the rejection shows the
// whole error chain, so the error's message is already the chain joined by ": ".
base::Task<base::Result<bool>> copy_dictation(dictation::Engine& engine);

} // namespace commands
