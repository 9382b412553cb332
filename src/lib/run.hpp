#pragma once

// Process start: from main to the running event loop.
namespace lib {

// Prepares TLS, assembles the application (plug-ins, managed state, the command table and the hooks),
// builds the configuration on a thread with an 8 MiB stack, builds the application and hands the main
// thread to the event loop. Never returns; failures end the process with their text on standard error.
[[noreturn]] void run(int argc, char** argv);

} // namespace lib
