#pragma once

#include "base/error.hpp"
#include "platform/clipboard.hpp"

#include <chrono>
#include <cstddef>

namespace platform::linux {

// Reads every form the owner of CLIPBOARD offers (its TARGETS), as the owner hands each over (large ones
// in increments, as ICCCM's INCR says), over a connection of its own; the calling thread waits. The
// meta-targets (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, INSERT_*) are not forms; a form the
// owner refuses, or whose atoms name nothing, is left out. Nothing on CLIPBOARD gives empty contents.
// The text's forms are read first, then the rest in the owner's order; what does not fit in `limit`
// bytes beside the forms kept (identical bytes counted once) is named in `over_limit`. The owner has
// `each` for every answer (a form, an increment) and the read ends `within` from its start: what did
// not come by then is named in `not_in_time`, and the rest is kept. An owner that lists no TARGETS (or
// not in time) is asked for its text. Fails when there is no display, or when the owner listed nothing
// in time and no text came. Any thread; calls are serialised.
[[nodiscard]] base::Result<ClipboardContents>
read_clipboard(std::size_t limit, std::chrono::milliseconds within, std::chrono::milliseconds each);

} // namespace platform::linux
