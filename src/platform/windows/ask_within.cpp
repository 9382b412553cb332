/*
 * Bounds a question that may block by having a detached thread fulfil a promise while the caller
 * makes a timed wait on its future.
 */
#include "platform/windows/ask_within.hpp"

#include "platform/thread.hpp"

#include <future>
#include <memory>

namespace platform::windows {

FocusedElement ask_within(std::chrono::milliseconds limit, std::function<FocusedElement()> ask) {
    // Shared with the asking thread, which may outlive this call.
    auto answer = std::make_shared<std::promise<FocusedElement>>();
    auto future = answer->get_future();
    auto started =
        spawn_detached("orvane-focus", [answer, ask = std::move(ask)] { answer->set_value(ask()); });
    // Without a thread nothing fulfils the promise, so testing `started` first avoids waiting out
    // the whole limit.
    if (!started || future.wait_for(limit) != std::future_status::ready) {
        return FocusedElement{};
    }
    return future.get();
}

} // namespace platform::windows
