#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace shell {
class App;
}

// Entry points of parts of the program that are not built yet: the updater.
// Each does nothing, or refuses with a text that says so, until its part lands and takes its place here.
namespace lib::pending {

// update::watch: no checks yet.
void update_watch(shell::App& app, bool install_on_launch);
// The updater's command bodies: refused.
[[nodiscard]] base::Result<nlohmann::ordered_json> update_status(shell::App& app);
[[nodiscard]] base::Result<void> dismiss_update(shell::App& app);
base::Task<base::Result<void>> install_update(shell::App& app);

} // namespace lib::pending
