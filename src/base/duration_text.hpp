#pragma once

#include <chrono>
#include <string>

namespace base {

// A duration in its short form, as log lines print it: "8s", "1.2s", "300ms".
std::string short_form(std::chrono::milliseconds duration);

} // namespace base
