#pragma once

#include <string>
#include <string_view>

namespace platform::windows {

// UTF-8 to UTF-16 and back, for the wide Win32 calls. Unpaired surrogates become U+FFFD.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

} // namespace platform::windows
