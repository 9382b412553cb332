/*
 * Finds the EngineCalls managed in the App, falling back to one shared empty set.
 */
#include "commands/engine_calls.hpp"

#include "shell/app.hpp"

namespace commands {

const EngineCalls& engine_calls(shell::App& app) {
    if (const auto* calls = app.try_state<EngineCalls>()) {
        return *calls;
    }
    static const EngineCalls none;
    return none;
}

} // namespace commands
