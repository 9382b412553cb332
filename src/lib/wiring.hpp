#pragma once

namespace shell {
class App;
}

namespace lib {

// Places what the engine's modules find in the application's state: the desktop's platform objects
// and the calls the modules make into each other. Runs once while the application is built.
void wire_engine(shell::App& app);

} // namespace lib
