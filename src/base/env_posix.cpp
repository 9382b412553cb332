/*
 * Reads an environment variable through getenv, keeping unset distinct from empty.
 */
#include "base/text.hpp"

#include <cstdlib>

namespace base {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Copied because a later setenv may invalidate getenv's pointer.
    return std::string(value);
}

} // namespace base
