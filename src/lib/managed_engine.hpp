#pragma once

namespace shell {
class App;
}

namespace lib {

// Builds the engine's record from the application's managed dictation::AppState and its services, with
// the web-application window's theme push, and manages it in the application: the set-up hook, the
// command table, the tray and the window events take it from there and hand it down. The updater's
// record (update::Updates) is managed beside it. Once, after the services were provided.
void manage_engine(shell::App& app);

} // namespace lib
