#pragma once

#include <chrono>
#include <string>
#include <vector>

// Runs a program of ours under test on Windows: its exit status, what it wrote to standard error, and
// the texts of the message boxes it showed, each closed by its OK button as a user would.
namespace test {

struct ChildRun {
    int status = -1;                // -1 when it did not end in time (it is then ended)
    std::string error_output;       // standard error
    std::vector<std::string> boxes; // each box's title, a line feed, its text
};

ChildRun run_child(const std::wstring& program,
                   const std::vector<std::wstring>& args,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));

} // namespace test
