#pragma once

namespace shell {
class App;
}

namespace lib {

// Makes the desktop's platform objects and provides them to the application as its services, then
// places in its state the calls that lower modules make into higher ones. Runs once while the
// application is built.
void wire_engine(shell::App& app);

} // namespace lib
