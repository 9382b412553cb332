#pragma once

#include <exception>
#include <string>

// The panic hook: every uncaught exception and every std::terminate is logged before the standard
// report.
namespace lib {

// Takes the terminate handler installed now and puts `log_panic` in front of it. Installing twice keeps
// one `log_panic` in the chain.
void install_panic_hook();

// The terminate handler: logs Error "panic: {}" under `orvane_desktop_lib`, then calls the handler it
// replaced (the standard one reports on standard error and aborts). Any thread.
[[noreturn]] void log_panic();

// The panic's description: the message of a framework panic, the type and message of another exception,
// or a note that none is active.
std::string describe_panic(std::exception_ptr exception);

} // namespace lib
