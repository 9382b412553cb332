#pragma once

namespace shell {
class App;
}

namespace lib {

// Makes the desktop's platform objects and provides them to the application as its services, builds
// the engine's record (lib::manage_engine) and the tray's actions. Runs once while the application is built.
void wire_engine(shell::App& app);

} // namespace lib
