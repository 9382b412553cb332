/*
 * Builds the update view's snapshot from the shared update state and records a dismissed version
 * in the settings. With a found release the snapshot takes its versions and notes from it; without
 * one it shows the running version and the last error.
 */
#include "update/status.hpp"

#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "update/pending.hpp"

namespace update {

namespace {

std::string running_version(const Updates& updates) {
    return updates.settings ? updates.settings->current_version : std::string(ORVANE_VERSION);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    // An absent text becomes an explicit null, so its key stays in the object.
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

} // namespace

nlohmann::ordered_json UpdateStatus::to_json() const {
    nlohmann::ordered_json out;
    out["available"] = available;
    out["version"] = version;
    out["current_version"] = current_version;
    out["notes"] = text_or_null(notes);
    out["installing"] = installing;
    out["error"] = text_or_null(error);
    return out;
}

UpdateStatus update_status(Updates& updates) {
    auto& pending = updates.pending;
    const auto& installing = updates.state.update_installing;
    // The whole snapshot is built under `found`'s lock, with `last_error`'s taken inside it;
    // taking the two in the opposite order elsewhere could deadlock.
    return pending.found.with([&](const std::optional<Release>& found) {
        UpdateStatus status;
        status.installing = installing.load();
        if (found) {
            status.available = true;
            status.version = found->version;
            status.current_version = found->current_version;
            status.notes = found->body;
        } else {
            status.version = status.current_version = running_version(updates);
            status.error = pending.last_error.get();
        }
        return status;
    });
}

void dismiss_update(Updates& updates) {
    // A copy, so `found`'s lock is already released when the settings are changed.
    auto version = found_version(updates.pending);
    if (!version) {
        return;
    }
    auto& state = updates.state;
    state.settings.with([&](dictation::Settings& s) { s.dismissed_update = std::move(*version); });
    dictation::save_settings(state);
}

} // namespace update
