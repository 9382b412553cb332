#pragma once

#include <string_view>

namespace shell {

// The page interface (page_interface.js): injected into every document of ours before its own scripts,
// inside one function that first defines the engine's `transport`.
std::string_view page_interface_script();

} // namespace shell
