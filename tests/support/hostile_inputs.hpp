#pragma once

#include <cstddef>
#include <string>

// Inputs that once crashed or stalled the program, made at run time rather than kept as files: settings
// files, service replies, recogniser messages and page arguments are all read by the same JSON reader.
namespace hostile {

// `depth` arrays, each inside the one before; 600,000 of them are 1.2 MB.
inline std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// An object with `member` set to a list of zeros, about `bytes` long in all.
inline std::string small_values(std::size_t bytes, const std::string& member = "values") {
    std::string text = "{\"" + member + "\":[0";
    text.reserve(bytes + 4);
    while (text.size() + 2 < bytes) {
        text += ",0";
    }
    text += "]}";
    return text;
}

// An object of many short members ("k0":0,"k1":0 …), about `bytes` long.
inline std::string many_members(std::size_t bytes) {
    std::string text = "{";
    text.reserve(bytes + 32);
    for (std::size_t i = 0; text.size() + 1 < bytes; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += "\"k" + std::to_string(i) + "\":0";
    }
    text += '}';
    return text;
}

} // namespace hostile
