#pragma once

#include <cstdint>
#include <string>

namespace shell::win {

// An icon (HICON) made from PNG bytes, or 0 when they are no PNG. CreateIconFromResourceEx takes
// PNG-compressed icon images since Windows Vista. The caller owns it (DestroyIcon).
std::uintptr_t icon_from_png(const std::string& png);

} // namespace shell::win
