#pragma once

#include <string>

namespace test {

// The calling thread's name as the system keeps it (what a debugger or a crash report shows); empty
// where it cannot be read.
std::string current_thread_name();

} // namespace test
