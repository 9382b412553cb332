/*
 * Changes environment variables and reads the process id through the POSIX calls.
 */
#include "support/environment.hpp"

#include <cstdlib>
#include <unistd.h>

namespace test {

// The 1 replaces an existing value.
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_env(const char* name) { ::unsetenv(name); }

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

} // namespace test
