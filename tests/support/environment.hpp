#pragma once

#include <string>

// The process's environment, set and unset the way the program then reads it on each system. Values are
// UTF-8.
namespace test {

void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// This process's id, for names of files and folders that no other test run takes.
unsigned long process_id();

} // namespace test
