#pragma once

#include "update/updater.hpp"

#include <string>

namespace update::testing {

// The manifest's key for this build, and one for the other system's build.
inline const std::string THIS_PLATFORM(PLATFORM);
inline const std::string OTHER_PLATFORM = THIS_PLATFORM == "linux-x86_64" ? "windows-x86_64" : "linux-x86_64";

} // namespace update::testing
