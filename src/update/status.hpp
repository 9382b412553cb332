#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace shell {
class App;
}

// What the update view shows, and the user's "Not now".
namespace update {

struct UpdateStatus {
    bool available = false;
    std::string version;         // the found update's, else the running version
    std::string current_version; // the running version (as the check recorded it, with an update)
    std::optional<std::string> notes;
    bool installing = false;
    std::optional<std::string> error; // the last check's failure, only without an update

    // Compact, every key present, in this order.
    nlohmann::ordered_json to_json() const;
};

// Body of `update_status`. Main thread.
UpdateStatus update_status(shell::App& app);

// Body of `dismiss_update`: remembers the found version in the setting `dismissed_update` and saves the
// settings; does nothing when nothing is found. Main thread.
void dismiss_update(shell::App& app);

} // namespace update
