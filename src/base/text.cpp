/*
 * Reads text as UTF-8 bytes and turns bytes into base64 or hex digits. `decode` carries the
 * Unicode part: `trim`, `shorten` and `is_valid_utf8` walk forward with it, and `trailing_space`
 * uses it to find the code point before a given end. It reports bad input as length 0, and each
 * caller picks its own answer to that: stop trimming, count one byte, or refuse the text. The
 * functions keep no state between calls, so they need no order.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace base {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not valid UTF-8.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
    // The caller must pass a `pos` inside the text, as this byte is read before any bounds check.
    // Example: C3 A9 gives len 2 and cp 3 from the first byte, then (3 << 6) | 0x29 = 0xE9.
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; without this the loop below would read
    // past the view.
    if (pos + len > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values
    // above 0x10FFFF are not valid UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    out = cp;
    return len;
}

// Length of the White_Space code point that ends at `end`, or 0.
std::size_t trailing_space(std::string_view text, std::size_t end) {
    for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
        char32_t cp = 0;
        // The length must match exactly, or the sequence found would not end at `end`. For E3 80
        // 80 (U+3000), lengths 1 and 2 start on a continuation byte and give 0, and length 3
        // matches.
        if (decode(text, end - len, cp) == len) {
            return is_white_space(cp) ? len : 0;
        }
    }
    return 0;
}

} // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp = 0;
        const std::size_t len = decode(text, begin, cp);
        if (len == 0 || !is_white_space(cp)) {
            break;
        }
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t len = trailing_space(text, end);
        if (len == 0) {
            break;
        }
        end -= len;
    }
    // The result points into the caller's text and must not outlive it.
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string shorten(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    std::size_t chars = 0;
    std::size_t word_end = 0; // just after the last code point before a white space, within the limit
    while (pos < text.size() && chars < max_chars) {
        char32_t cp = 0;
        const std::size_t len = decode(text, pos, cp);
        // A white space at the very start ends no word, hence `pos > 0`.
        if (len != 0 && pos > 0 && is_white_space(cp)) {
            word_end = pos;
        }
        // An invalid byte has length 0, so it must count as 1 for the loop to move on.
        pos += std::max<std::size_t>(len, 1);
        ++chars;
    }
    if (pos >= text.size()) {
        return std::string(text);
    }
    // A word cut in its middle reads worse than a slightly shorter text.
    const std::size_t cut = word_end * 5 >= pos * 4 ? word_end : pos;
    // The word end is used when it keeps at least four fifths of the bytes: with pos 10, a word
    // end at 8 is taken (40 >= 40), one at 7 is not (35 < 40). After a run of spaces `word_end`
    // lies behind some of them, so the piece is trimmed before the ellipsis. The ellipsis comes on
    // top of `max_chars`.
    return std::string(trim(text.substr(0, cut))) + "\xE2\x80\xA6";
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t len = decode(text, pos, cp);
        if (len == 0) {
            return false;
        }
        pos += len;
    }
    return true;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte sequences lie outside A to Z, so valid UTF-8 stays valid.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && to_lower_ascii(a) == to_lower_ascii(b);
}

std::optional<std::string> env(const char* name) {
    auto value = env_value(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

std::string encode_base64(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // The cast to unsigned char keeps a byte above 0x7F from spreading its sign over the other
        // bits. Example: "M" is 77, whose bits split into 19 and 16, giving "TQ==".
        std::uint32_t bits = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) {
            bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        if (left > 2) {
            bits |= static_cast<unsigned char>(bytes[i + 2]);
        }
        out += ALPHABET[(bits >> 18) & 63];
        out += ALPHABET[(bits >> 12) & 63];
        out += left > 1 ? ALPHABET[(bits >> 6) & 63] : '=';
        out += left > 2 ? ALPHABET[bits & 63] : '=';
    }
    return out;
}

std::vector<std::uint8_t> decode_base64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            break;
        } else {
            continue;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        // At most one byte is complete after each character. For "TQ==" the two values make 1232
        // with 12 bits; 1232 >> 4 is 77, and the 4 bits left over are dropped. Older bits that
        // shift out of the top were already written.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xffu));
        }
    }
    return out;
}

std::string random_hex(std::size_t bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::random_device random;
    std::string out;
    out.reserve(bytes * 2);
    for (std::size_t i = 0; i < bytes; ++i) {
        // One draw per output byte, of which the low 8 bits are kept; 16 bytes become 32 digits.
        const auto byte = static_cast<unsigned>(random()) & 0xFFu;
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0xFu];
    }
    return out;
}

} // namespace base
