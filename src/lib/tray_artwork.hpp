#pragma once

#include <string_view>

namespace lib {

// The tray's artwork: a 64 × 64 RGBA PNG, a black line glyph on a transparent background, compiled in.
std::string_view tray_artwork();

} // namespace lib
