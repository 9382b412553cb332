#pragma once

#include "base/error.hpp"
#include "platform/clipboard.hpp"

#include <chrono>
#include <cstddef>

namespace platform::linux {

// Reads every form the owner of CLIPBOARD offers (its TARGETS), as the owner hands each over (large ones
// in increments, as ICCCM's INCR says), over a connection of its own; the calling thread waits. The
// meta-targets (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, INSERT_*) are not forms; a form the
// owner refuses is left out. Nothing on CLIPBOARD gives empty contents. When the forms come to more than
// `limit` bytes, none is kept and `over_limit` is set. An owner that lists no TARGETS is asked for its
// text. Fails when there is no display, or when the owner has not handed everything over within
// `within`. Any thread; calls are serialised.
[[nodiscard]] base::Result<ClipboardContents> read_clipboard(std::size_t limit,
                                                             std::chrono::milliseconds within);

} // namespace platform::linux
