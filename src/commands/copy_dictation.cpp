#include "commands/copy_dictation.hpp"

#include "dictation/copy_last.hpp"
#include "shell/app.hpp"

namespace commands {

base::Task<base::Result<bool>> copy_dictation(dictation::Engine& engine) {
    // WORKAROUND: g++ 12 destroys a lambda temporary in a co_await expression twice; name it first.
    auto job = [&engine]() -> base::Result<bool> { return dictation::copy_last(engine); };
    auto done = co_await base::run_blocking(engine.app.runtime().blocking(), std::move(job));
    if (!done) {
        co_return base::failf("the copy task failed: {}", done.error().message());
    }
    if (!*done) {
        co_return base::fail(done->error().chain());
    }
    co_return **done;
}

} // namespace commands
