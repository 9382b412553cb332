#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// True for the code points of Unicode's White_Space property.
bool is_white_space(char32_t c);

// Removes leading and trailing White_Space code points; invalid UTF-8 is kept as it is.
std::string_view trim(std::string_view text);

// True when the text is empty or holds only White_Space code points.
bool is_blank(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text if it has at most `max_chars` code points; otherwise its first ones, cut where a word ends
// when one ends near the limit, followed by "…". Invalid UTF-8 counts a byte as a code point.
std::string shorten(std::string_view text, std::size_t max_chars);

// ASCII-only case folding, for names matched "ignoring ASCII letter case".
bool iequals_ascii(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view text);

// Decodes base64 text (the standard alphabet); characters outside the alphabet are skipped and the
// first "=" ends the data, as lenient decoders do.
std::vector<std::uint8_t> decode_base64(std::string_view text);

// The bytes as base64 text (the standard alphabet, padded with "=").
std::string encode_base64(std::string_view bytes);

// `bytes` bytes from the system's source of randomness, as lowercase hex digits: for secrets that are
// compared as text.
std::string random_hex(std::size_t bytes);

// The value of an environment variable as UTF-8 (on Windows, its UTF-16 value converted); nothing when
// it is unset or holds no text (a lone surrogate).
std::optional<std::string> env_value(const char* name);

// The same, where unset and empty are both nothing.
std::optional<std::string> env(const char* name);

} // namespace base
