#include "support/environment.hpp"

#include <cstdlib>

namespace test {

void set_env(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }

// An empty value removes the variable.
void unset_env(const char* name) { _putenv_s(name, ""); }

} // namespace test
