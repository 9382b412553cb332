#pragma once

#include "update/pending.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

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
UpdateStatus update_status(Updates& updates);

// Body of `dismiss_update`: remembers the found version in the setting `dismissed_update` and saves the
// settings; does nothing when nothing is found. Main thread.
void dismiss_update(Updates& updates);

} // namespace update
