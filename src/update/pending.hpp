#pragma once

#include "base/guarded.hpp"
#include "state/app_state.hpp"
#include "update/updater.hpp"

#include <functional>
#include <optional>
#include <string>

namespace shell {
class App;
}

// The shared update state: one record in the App's managed state, created empty at start-up and kept
// for the life of the process.
namespace update {

// The tray's update item as the updater holds it: sets the item's text, from any thread.
using TrayLabel = std::function<void(std::string label)>;

// Its three parts each have a lock of their own, taken one at a time (update_status alone takes
// `last_error`'s while holding `found`'s). Whether an install is under way is AppState.update_installing,
// so that the dictation start, which cannot see this record, refuses while an update installs.
struct Pending {
    base::Guarded<std::optional<Release>> found;          // what the last successful check found
    base::Guarded<std::optional<std::string>> last_error; // the last check's failure, outermost text
    base::Guarded<std::optional<TrayLabel>> tray_item;    // the tray's update item
};

// What the updater works with, built once by the wiring and handed down: the application (events, the
// main window, the restart), the AppState (the install flag, the settings), the update state and the
// updater's settings (none: not set up). It lives as long as the application.
struct Updates {
    shell::App& app;
    dictation::AppState& state;
    Pending& pending;
    const UpdaterSettings* settings = nullptr;
};

// The version of what the last check found, if anything.
std::optional<std::string> found_version(Pending& pending);

// Keeps the tray's update item (the old one is released). Main thread, at tray construction.
void set_tray_item(Pending& pending, TrayLabel item);

// Sets the kept item's text to "Update to {}…" with the version, or "Check for updates…" without one;
// nothing when no item is kept. Any thread; a failure is dropped.
void label_tray_item(Pending& pending, std::optional<std::string> version);

} // namespace update
