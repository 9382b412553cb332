#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

// A path from UTF-8 text and back, whatever the system's own code page: on Windows a narrow string is
// read in the ANSI code page, which cannot hold every user's name.
inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace base
