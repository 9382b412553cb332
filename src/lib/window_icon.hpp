#pragma once

#include <string_view>

namespace lib {

// The default icon of every window that sets none: a 32 × 32 RGBA PNG compiled in.
std::string_view default_window_icon();

} // namespace lib
