#include "shell/download_name.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <array>

namespace shell {

namespace {

constexpr std::size_t MAX_BYTES = 200;

bool refused(unsigned char c) {
    static constexpr std::string_view NAMED = "<>:\"/\\|?*";
    return c < 0x20 || c == 0x7f || NAMED.find(static_cast<char>(c)) != std::string_view::npos;
}

// Windows gives these names to devices, with any extension.
bool reserved(std::string_view name) {
    static constexpr std::array<std::string_view, 22> DEVICES = {
        "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
        "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    const std::string stem = base::to_lower_ascii(name.substr(0, name.find('.')));
    for (std::string_view device : DEVICES) {
        if (stem == device) {
            return true;
        }
    }
    return false;
}

// Cuts at a character boundary of UTF-8.
std::string cut(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return std::string(text);
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

} // namespace

std::string download_file_name(std::string_view suggested) {
    // Only the last part of anything that looks like a path, with either separator.
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        suggested = suggested.substr(slash + 1);
    }
    std::string name;
    for (unsigned char c : suggested) {
        name += refused(c) ? '_' : static_cast<char>(c);
    }
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    const auto last = name.find_last_not_of(". ");
    name = last == std::string::npos ? std::string() : name.substr(0, last + 1);
    if (name.empty()) {
        return "download";
    }
    if (reserved(name)) {
        name = "_" + name;
    }
    if (name.size() > MAX_BYTES) {
        const auto dot = name.rfind('.');
        const std::string extension =
            dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        name = cut(name, MAX_BYTES - extension.size()) + extension;
    }
    return name;
}

std::string unique_file_name(const std::string& name, const std::function<bool(const std::string&)>& taken) {
    if (!taken(name)) {
        return name;
    }
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string extension = has_extension ? name.substr(dot) : "";
    for (int n = 2;; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, extension);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

} // namespace shell
