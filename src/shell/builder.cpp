/*
 * Collects the parts of an application before it is built: plug-ins add up in call order, while
 * setting a handler or hook again replaces the earlier one. Separate helpers end the process on a
 * panic and filter relaunch arguments.
 */
#include "shell/builder.hpp"

#include <algorithm>
#include <exception>

namespace shell {

Builder::Builder() = default;
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
    window_event_ = std::move(hook);
    return *this;
}

void panic(const std::string& message) {
    try {
        throw Panic(message);
    } catch (...) {
        std::terminate();
    }
}

std::vector<std::string> relaunch_args(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    // Only an exact match is dropped and the order stays: {"--dictate", "a"} gives {"a"}.
    std::copy_if(args.begin(), args.end(), std::back_inserter(out),
                 [](const std::string& arg) { return arg != "--dictate"; });
    return out;
}

} // namespace shell
