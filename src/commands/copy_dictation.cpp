#include "commands/copy_dictation.hpp"

#include "dictation/copy_last.hpp"
#include "shell/app.hpp"

#include <exception>

namespace commands {

base::Task<base::Result<bool>> copy_dictation(shell::App& app) {
    auto done = co_await base::run_blocking(app.runtime().blocking(), [&app]() -> base::Result<bool> {
        try {
            return dictation::copy_last(app);
        } catch (const std::exception& e) {
            return base::failf("the copy task failed: {}", e.what());
        }
    });
    if (!done) {
        co_return base::fail("the copy task failed: the task was cancelled");
    }
    if (!*done) {
        co_return base::fail(done->error().chain());
    }
    co_return **done;
}

} // namespace commands
