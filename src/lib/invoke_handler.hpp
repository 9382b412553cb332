#pragma once

#include "shell/invoke.hpp"

#include <span>
#include <string_view>

// The command table: the commands the pages call, their arguments and where their bodies run.
namespace lib {

enum class CommandKind {
    Sync,  // on the main thread, answered before the handler returns
    Async, // in a task of its own on the run time
};

struct CommandInfo {
    std::string_view name;
    CommandKind kind;
};

// Every command, in the order of the table.
std::span<const CommandInfo> command_table();

// Handles a call the framework accepted: for one of the table's names (compared exactly) answers it, or
// starts the task that will, and returns true; returns false for any other name. Main thread.
bool invoke_handler(shell::Invoke& invoke);

} // namespace lib
