#pragma once

#include "base/error.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The engine's own named threads (orvane-audio, orvane-warm, orvane-cue ...): detached, ending on their
// own, counted so that tests can see none is left behind.
namespace audio {

[[nodiscard]] base::Result<void> spawn_function(std::string_view name, std::function<void()> body);

// Starts `body` (which may be move-only) on a detached thread called `name`. Fails with the system's
// error when no thread can be started; `body` is then dropped without running.
template <class F> [[nodiscard]] base::Result<void> spawn_thread(std::string_view name, F body) {
    auto shared = std::make_shared<F>(std::move(body));
    return spawn_function(name, [shared] { (*shared)(); });
}

// Threads started here that are still running (what their bodies held is gone once they no longer count).
std::size_t running_threads();

namespace testing {
// Makes spawning threads of this name fail as the system would (tests of the failure paths only).
void refuse_threads(std::string name);
void allow_all_threads();
} // namespace testing

} // namespace audio
