#pragma once

#include <string>
#include <vector>

namespace test {

// The calling thread's name as the system keeps it (what a debugger or a crash report shows); empty
// where it cannot be read.
std::string current_thread_name();

// The names of all of this process's threads, as the system keeps them.
std::vector<std::string> thread_names();

// The name a thread named `name` shows: Linux keeps 15 bytes of it, Windows the whole name.
std::string shown_thread_name(const std::string& name);

} // namespace test
