#pragma once

#include <string_view>

namespace shell::win {

// The page interface's channel over WebView2's web messages (page_transport.js).
std::string_view page_transport_script();

} // namespace shell::win
