// The end-to-end update program's first check comes when the test says (ORVANE_E2E_FIRST_UPDATE_CHECK_MS),
// so that a run never waits the full 30 s for the install on launch, and the install on launch never
// overtakes a test that installs from the update view; a stalled download fails when it says
// (ORVANE_E2E_UPDATE_STALL_MS), and a whole download may last as long as it says
// (ORVANE_E2E_UPDATE_CEILING_MS).
#include "base/durations.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

[[maybe_unused]] const bool shortened = [] {
    auto table = base::durations();
    if (const char* ms = std::getenv("ORVANE_E2E_FIRST_UPDATE_CHECK_MS")) {
        table.update_first_check = std::chrono::milliseconds(std::stoll(ms));
    }
    if (const char* ms = std::getenv("ORVANE_E2E_UPDATE_STALL_MS")) {
        table.update_stall = std::chrono::milliseconds(std::stoll(ms));
    }
    if (const char* ms = std::getenv("ORVANE_E2E_UPDATE_CEILING_MS")) {
        table.update_download_ceiling = std::chrono::milliseconds(std::stoll(ms));
    }
    base::set_durations(table);
    return true;
}();

} // namespace
