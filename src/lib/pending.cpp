/*
 * Answers for the updater: the watch does nothing, and the other calls fail with one shared text.
 */
#include "lib/pending.hpp"

namespace lib::pending {

namespace {

constexpr const char* UPDATES_NOT_BUILT = "updates are not built into this version yet";

} // namespace

void update_watch(shell::App&, bool) {}

base::Result<nlohmann::ordered_json> update_status(shell::App&) { return base::fail(UPDATES_NOT_BUILT); }

base::Result<void> dismiss_update(shell::App&) { return base::fail(UPDATES_NOT_BUILT); }

// As a coroutine, it delivers the refusal as the task's result.
base::Task<base::Result<void>> install_update(shell::App&) { co_return base::fail(UPDATES_NOT_BUILT); }

} // namespace lib::pending
