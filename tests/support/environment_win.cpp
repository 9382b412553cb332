#include "support/environment.hpp"

#include <cstdlib>

#include <windows.h>

namespace test {

void set_env(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

// An empty value removes the variable.
void unset_env(const char* name) { _putenv_s(name, ""); }

unsigned long process_id() { return GetCurrentProcessId(); }

} // namespace test
