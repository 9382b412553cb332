#pragma once

#include "platform/services.hpp"
#include "state/app_state.hpp"

#include <functional>
#include <memory>

namespace shell {
class App;
}
namespace secrets {
class SessionStore;
}

namespace dictation {

// What the engine's modules work with, built once by the program's wiring and handed down to every call
// that needs it; nothing below the wiring looks any of it up. It lives as long as the application.
struct Engine {
    // The desktop framework: events to the pages, windows, the main thread, the run time.
    shell::App& app;
    // The one record of shared state.
    AppState& state;
    // The desktop's platform objects.
    platform::Services services;
    // The session in the OS credential store, with the order of its writes.
    std::shared_ptr<secrets::SessionStore> sessions;
    // Pushes the theme setting to the web-application window, which sits above every module this record
    // is handed to: called after the account's preferences or the user changed the setting. Any thread;
    // empty where no such window exists (tests).
    std::function<void()> apply_theme_setting;
    // Clears the web-application window's site (its window and every kind of its stored data), as every
    // sign-out must, from the same height. Any thread; empty where no such window exists (tests).
    std::function<void()> clear_site;
};

} // namespace dictation
