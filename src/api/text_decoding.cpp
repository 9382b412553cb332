/*
 * Turns the raw bytes of a reply into UTF-8 text. encoding_of_content_type takes an encoding name
 * from the Content-Type header, by way of a strict media type reader and the label table, and
 * falls back on utf-8. decode_text takes such a name, lets a byte-order mark override it and hands
 * the bytes to the matching decoder. Single-byte encodings share one table loop; the multi-byte
 * ones share a loop that asks a step function what the front of the input reads as. Malformed
 * input raises no error but shows up as U+FFFD in the result.
 */
#include "api/text_decoding.hpp"

#include "api/text_tables.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

namespace api {

namespace {

// One accepted spelling and the encoding it stands for. Both are lower case: the search compares
// with a lower-cased label, and decode_text compares encoding names exactly.
struct Label {
    std::string_view label;
    std::string_view encoding;
};

// The Encoding Standard's labels.
constexpr Label LABELS[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"},
    {"cp866", "ibm866"},
    {"csibm866", "ibm866"},
    {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"},
    {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"},
    {"l3", "iso-8859-3"},
    {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"},
    {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"},
    {"l4", "iso-8859-4"},
    {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"},
    {"iso8859-5", "iso-8859-5"},
    {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"},
    {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"asmo-708", "iso-8859-6"},
    {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"},
    {"csisolatinarabic", "iso-8859-6"},
    {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso-8859-6-e", "iso-8859-6"},
    {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"},
    {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"},
    {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"},
    {"ecma-118", "iso-8859-7"},
    {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"},
    {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"},
    {"iso_8859-7:1987", "iso-8859-7"},
    {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"},
    {"csisolatinhebrew", "iso-8859-8"},
    {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso-8859-8-e", "iso-8859-8"},
    {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"},
    {"iso88598", "iso-8859-8"},
    {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"},
    {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"},
    {"iso-8859-8-i", "iso-8859-8-i"},
    {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"},
    {"iso885910", "iso-8859-10"},
    {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso8859-13", "iso-8859-13"},
    {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso8859-14", "iso-8859-14"},
    {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"csiso58gb231280", "gbk"},
    {"gb2312", "gbk"},
    {"gb_2312", "gbk"},
    {"gb_2312-80", "gbk"},
    {"gbk", "gbk"},
    {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"},
    {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"},
    {"csksc56011987", "euc-kr"},
    {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"},
    {"korean", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"},
    {"ksc5601", "euc-kr"},
    {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"csiso2022kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"},
    {"iso-2022-kr", "replacement"},
    {"unicodefffe", "utf-16be"},
    {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"},
    {"iso-10646-ucs-2", "utf-16le"},
    {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"},
    {"unicodefeff", "utf-16le"},
    {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Bytes 0x80 to 0x9F of windows-1252; the rest of the upper half is Latin-1.
constexpr std::array<char32_t, 32> WINDOWS_1252_HIGH{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char32_t REPLACEMENT = 0xFFFD;

// Writes one code point as one to four UTF-8 bytes, with six bits in each continuation byte.
// U+20AC takes the three-byte branch: the top bits are 2, the middle six 0x02 and the last six
// 0x2C, which gives E2 82 AC. The size ranges are the only test made, so callers must pass a
// Unicode scalar value, not a surrogate.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The standard's UTF-8 decoder: each maximal ill-formed subsequence becomes one U+FFFD.
std::string decode_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The state of the sequence being read: cp collects its bits, needed counts the continuation
    // bytes still due, and lower and upper bound the next one.
    char32_t cp = 0;
    int needed = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    // The loop head has no increment, because each branch decides whether the byte is used up.
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                out.push_back(static_cast<char>(b));
            } else if (b >= 0xC2 && b <= 0xDF) {
                // C0 and C1 are not accepted as leads, since they could only start overlong forms
                // of ASCII; they fall to the last branch, with stray continuation bytes and F5 to
                // FF.
                needed = 1;
                cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // Narrowing the next byte refuses bad values before they are built: after E0 a
                // byte below A0 would be overlong, and after ED one above 9F would give a
                // surrogate (ED A0 80 would be U+D800).
                lower = b == 0xE0 ? 0xA0 : 0x80;
                upper = b == 0xED ? 0x9F : 0xBF;
                needed = 2;
                cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                // After F0 a byte below 90 would be overlong; after F4 one above 8F would go past
                // U+10FFFF.
                lower = b == 0xF0 ? 0x90 : 0x80;
                upper = b == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                cp = b & 0x07;
            } else {
                append(out, REPLACEMENT);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it starts the next sequence.
            needed = 0;
            // The narrowed bounds must not carry over into the next sequence. E2 82 41 gives one
            // U+FFFD for E2 82 and then the letter A.
            lower = 0x80;
            upper = 0xBF;
            append(out, REPLACEMENT);
            continue;
        }
        ++i;
        // The narrowed bounds apply to the first continuation byte only; later ones may use the
        // full range.
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (--needed == 0) {
            append(out, cp);
        }
    }
    // Input that ends inside a sequence gives one U+FFFD, however many of its bytes were there.
    if (needed != 0) {
        append(out, REPLACEMENT);
    }
    return out;
}

// Reads two bytes at a time. A high surrogate waits in lead until the next unit shows whether the
// two make a pair.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    out.reserve(bytes.size());
    std::optional<char32_t> lead;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        // The bytes 20 AC read as U+20AC in big-endian order and as U+AC20 in little-endian order.
        const char32_t unit = big_endian ? (char32_t(b0) << 8) | b1 : (char32_t(b1) << 8) | b0;
        if (lead) {
            const char32_t high = *lead;
            lead.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives U+1F600.
                append(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            // The waiting surrogate found no partner. The present unit is then judged on its own
            // below, so it may become a new lead itself.
            append(out, REPLACEMENT);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append(out, REPLACEMENT);
        } else {
            append(out, unit);
        }
    }
    // A waiting lead and an odd last byte together still give a single U+FFFD.
    if (lead || i < bytes.size()) {
        append(out, REPLACEMENT);
    }
    return out;
}

// The upper half of a single-byte encoding; 0 marks an undefined byte.
using HighTable = std::array<char16_t, 128>;

// Bytes below 0x80 pass through as ASCII, so the table holds only the upper half and is indexed by
// the byte minus 0x80.
std::string decode_high_table(std::string_view bytes, const HighTable& table) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            append(out, table[b - 0x80] != 0 ? table[b - 0x80] : REPLACEMENT);
        }
    }
    return out;
}

std::string decode_windows_1252(std::string_view bytes) {
    // Built at compile time: 0x80 gives U+20AC from the list above, while 0xE9 is past that list
    // and gives U+00E9. No entry is 0, so this encoding has no undefined byte.
    static constexpr HighTable table = [] {
        HighTable t{};
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            t[b - 0x80] = static_cast<char16_t>(b <= 0x9F ? WINDOWS_1252_HIGH[b - 0x80] : b);
        }
        return t;
    }();
    return decode_high_table(bytes, table);
}

// Finds the code for a number, or nothing. The spans must be sorted by first for the binary
// search. A negative stored means the codes count up from base; otherwise stored is where the
// span's entries begin in values. With first 100, count 10, base 5000 and stored -1, number 103
// gives 5003 and 110 gives nothing.
std::optional<char32_t> look_up(const text_tables::CodeTable& table, std::uint32_t number) {
    // This is the first span that starts beyond the number, so the one before it is the only
    // candidate.
    const auto after =
        std::upper_bound(table.spans.begin(), table.spans.end(), number,
                         [](std::uint32_t n, const text_tables::Span& span) { return n < span.first; });
    // The number lies below the first span, or the table is empty; stepping back would leave the
    // table.
    if (after == table.spans.begin()) {
        return std::nullopt;
    }
    const text_tables::Span& span = *std::prev(after);
    const std::uint32_t offset = number - span.first;
    if (offset >= span.count) {
        return std::nullopt;
    }
    if (span.stored < 0) {
        return span.base + offset;
    }
    const std::uint16_t value = table.values[static_cast<std::size_t>(span.stored) + offset];
    // 0 marks a gap inside a stored span. It is tested before base is added, as afterwards it
    // would look like the code base itself.
    if (value == 0) {
        return std::nullopt;
    }
    return span.base + value;
}

// What the bytes at the front of a multi-byte encoding's input read as.
struct Step {
    // For invalid, length is what gets skipped; for cut_short the text ends, so length is not
    // used.
    enum Kind { character, invalid, cut_short } kind;
    std::size_t length = 1; // the bytes it takes
    // Room for two, because some pairs of bytes stand for two code points.
    std::array<char32_t, 2> codes{};
    std::size_t count = 0; // of codes; 0 for an escape sequence
};

Step character(std::size_t length, char32_t code) { return {Step::character, length, {code, 0}, 1}; }
Step invalid(std::size_t length = 1) { return {Step::invalid, length}; }
// A length of 0 would not move the input on, which is why decode_steps stops at this kind.
Step cut_short() { return {Step::cut_short, 0}; }

// An invalid sequence becomes U+FFFD and decoding goes on after its first byte (after the whole of a
// refused pair); a sequence that the end cuts short becomes U+FFFD and ends the text.
template <typename Next> std::string decode_steps(std::string_view bytes, Next next) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // The input is not empty here, so a step function may read byte 0 without a check. In
        // return, a step other than cut_short must take at least one byte, or the loop would not
        // end, and no more than are left.
        const Step step = next(bytes);
        if (step.kind == Step::cut_short) {
            append(out, REPLACEMENT);
            break;
        }
        if (step.kind == Step::invalid) {
            // An invalid step carries no codes, so the loop below adds nothing to this.
            append(out, REPLACEMENT);
        }
        for (std::size_t k = 0; k < step.count; ++k) {
            append(out, step.codes[k]);
        }
        bytes.remove_prefix(step.length);
    }
    return out;
}

// Goes through unsigned char because a plain char may be signed, and 0x8F would then come out
// negative.
unsigned byte_at(std::string_view bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

// Both ends belong to the range.
bool in_range(unsigned byte, unsigned first, unsigned last) { return byte >= first && byte <= last; }

// Gives the first range that holds the byte, or null. The pointer leads into the caller's table,
// not to a copy.
const text_tables::ByteRange* range_of(std::span<const text_tables::ByteRange> ranges, unsigned byte) {
    for (const auto& range : ranges) {
        if (in_range(byte, range.first, range.last)) {
            return &range;
        }
    }
    return nullptr;
}

// Decides a complete pair in a fixed order: the table of single codes, then the pairs that stand
// for two codes, then the refused pairs, which lose both bytes. Any other pair loses only its
// lead, so the trail is read again: if 81 41 is in none of the lists, it gives U+FFFD and decoding
// goes on at 41.
Step pair_step(const text_tables::MultiByte& encoding, unsigned lead, unsigned trail) {
    const auto pair = static_cast<std::uint16_t>(lead << 8 | trail);
    if (const auto code = look_up(encoding.pairs, pair)) {
        return character(2, *code);
    }
    for (const auto& two : encoding.doubles) {
        if (two.pair == pair) {
            return {Step::character, 2, {two.first, two.second}, 2};
        }
    }
    if (std::find(encoding.refused.begin(), encoding.refused.end(), pair) != encoding.refused.end()) {
        return invalid(2);
    }
    return invalid();
}

// Reads one character from the front: a byte in a singles range stands alone, a lead needs a
// second byte, and any other byte is invalid. Singles are tested first, so they win if a byte is
// in both kinds of range.
Step two_byte_step(const text_tables::MultiByte& encoding, std::string_view bytes) {
    const unsigned lead = byte_at(bytes, 0);
    if (const auto* single = range_of(encoding.singles, lead)) {
        // Codes count up with the byte: in a range that starts at 0xA1 with code 0xFF61, the byte
        // 0xB1 gives 0xFF71.
        return character(1, single->code + (lead - single->first));
    }
    if (range_of(encoding.leads, lead) == nullptr) {
        return invalid();
    }
    if (bytes.size() < 2) {
        return cut_short();
    }
    return pair_step(encoding, lead, byte_at(bytes, 1));
}

// A lead, 0x30 to 0x39, a lead and 0x30 to 0x39 make a four-byte sequence; all else is as two_byte_step.
Step gb18030_step(std::string_view bytes) {
    // The second byte tells the two forms apart, so only a lead followed by 0x30 to 0x39 goes on.
    // The size test comes first; a single remaining byte goes to two_byte_step, which tells a lone
    // character from a pair cut short.
    if (bytes.size() < 2 || !in_range(byte_at(bytes, 1), 0x30, 0x39) ||
        range_of(text_tables::GB18030.leads, byte_at(bytes, 0)) == nullptr) {
        return two_byte_step(text_tables::GB18030, bytes);
    }
    if (bytes.size() < 4) {
        return cut_short();
    }
    const unsigned b3 = byte_at(bytes, 2);
    const unsigned b4 = byte_at(bytes, 3);
    if (!in_range(b3, 0x81, 0xFE) || !in_range(b4, 0x30, 0x39)) {
        // Only the first byte is given up; the digit after it is read again.
        return invalid();
    }
    // Numbers the four-byte sequences in order. The last byte has 10 values, the third 126 and the
    // second 10, hence the weights 10, 1260 and 12600. 81 30 81 30 gives 0, 81 30 82 30 gives 10,
    // and 90 30 81 30 gives 15 * 12600 = 189000.
    const std::uint32_t number =
        ((byte_at(bytes, 0) - 0x81) * 10 + byte_at(bytes, 1) - 0x30) * 1260 + (b3 - 0x81) * 10 + b4 - 0x30;
    if (const auto code = look_up(text_tables::GB18030_FOUR_BYTE, number)) {
        return character(4, *code);
    }
    return invalid();
}

// 0x8F and two bytes make a JIS X 0212 character; glibc reads the third byte only after rows 0x22
// to 0x6D (0xA2 to 0xED here).
Step euc_jp_step(std::string_view bytes) {
    if (byte_at(bytes, 0) != 0x8F) {
        return two_byte_step(text_tables::EUC_JP, bytes);
    }
    if (bytes.size() < 2) {
        return cut_short();
    }
    const unsigned row = byte_at(bytes, 1);
    // The row is tested before a third byte is asked for: 8F 41 at the end of the input is
    // invalid, not cut short, and 41 is read again.
    if (!in_range(row, 0xA2, 0xED)) {
        return invalid();
    }
    if (bytes.size() < 3) {
        return cut_short();
    }
    // The two bytes form the key with their high bits in place: 8F B0 A1 looks up 0xB0A1.
    if (const auto code = look_up(text_tables::JIS_X_0212, row << 8 | byte_at(bytes, 2))) {
        return character(3, *code);
    }
    return invalid();
}

// ISO-2022-JP as glibc reads it: ESC ( B, ESC ( J, ESC $ @ and ESC $ B select ASCII, JIS X 0201 Roman
// and JIS X 0208 (both editions alike, from EUC-JP's table); any other ESC is a character. Controls,
// space and DEL stand for themselves in every set. Each invalid byte also returns to ASCII: glibc's
// decoder was started afresh after each one.
class Iso2022Jp {
  public:
    // Unlike the other step functions this one keeps state: an escape sequence decides how later
    // bytes are read, so one object must serve one text from start to end.
    Step operator()(std::string_view bytes) {
        const Step step = next(bytes);
        if (step.kind == Step::invalid) {
            set_ = Set::ascii;
        }
        return step;
    }

  private:
    enum class Set { ascii, roman, jis_x_0208 };

    // Takes the three bytes of the escape sequence and leaves codes empty, so nothing is written
    // for it.
    Step select(Set set) {
        set_ = set;
        return {Step::character, 3};
    }

    Step next(std::string_view bytes) {
        const unsigned byte = byte_at(bytes, 0);
        if (byte == 0x1B) {
            // An ESC with fewer than two bytes after it ends the text, whatever those bytes are.
            if (bytes.size() < 3) {
                return cut_short();
            }
            const std::string_view escape = bytes.substr(1, 2);
            if (escape == "(B") {
                return select(Set::ascii);
            }
            if (escape == "(J") {
                return select(Set::roman);
            }
            if (escape == "$@" || escape == "$B") {
                return select(Set::jis_x_0208);
            }
        }
        if (byte >= 0x80) {
            return invalid();
        }
        // An ESC that matched no sequence above gets through here in any set, since 0x1B is below
        // 0x21.
        if (set_ == Set::ascii || byte < 0x21 || byte == 0x7F) {
            return character(1, byte);
        }
        if (set_ == Set::roman) {
            // The Roman set differs from ASCII in two places: 0x5C is the yen sign and 0x7E the
            // overline.
            return character(1, byte == 0x5C ? 0xA5 : byte == 0x7E ? 0x203E : byte);
        }
        if (bytes.size() < 2) {
            return cut_short();
        }
        const unsigned second = byte_at(bytes, 1);
        // When the second byte cannot belong to a pair, only the first is dropped, and the second
        // is read again as ASCII.
        if (!in_range(second, 0x21, 0x7E)) {
            return invalid();
        }
        // Setting the high bit of both bytes turns the seven-bit pair into its EUC-JP form: 24 22
        // becomes A4 A2, the key for U+3042.
        if (const auto code = look_up(text_tables::EUC_JP.pairs, (byte | 0x80) << 8 | (second | 0x80))) {
            return character(2, *code);
        }
        return invalid();
    }

    // decode_text makes a new object for each text, so no set carries over from an earlier one.
    Set set_ = Set::ascii;
};

// The characters HTTP allows in a token. The slash, semicolon, equals sign and double quote are
// not among them, which is what ends a token in the reader below.
bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Reads "type/subtype *( ; name=value )"; values are tokens or quoted strings. Nothing when the
// text is no media type; otherwise its charset parameter, when it has one.
std::optional<std::optional<std::string>> media_type_charset(std::string_view text) {
    // The one read position, shared by both lambdas and the loop; it only moves forward.
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && is_space(text[i])) {
            ++i;
        }
    };
    // Gives an empty view when no token character stands at i; each use below treats that as
    // malformed text.
    auto token = [&]() -> std::string_view {
        const std::size_t start = i;
        while (i < text.size() && is_token_char(text[i])) {
            ++i;
        }
        return text.substr(start, i - start);
    };
    skip_space();
    // token() moves i before the tests to its right run, so the order counts: for "text/html" i
    // stands at the slash by then.
    if (token().empty() || i >= text.size() || text[i] != '/') {
        return std::nullopt;
    }
    ++i;
    if (token().empty()) {
        return std::nullopt;
    }
    std::optional<std::string> charset;
    for (;;) {
        skip_space();
        if (i >= text.size()) {
            return charset;
        }
        if (text[i] != ';') {
            return std::nullopt;
        }
        ++i;
        skip_space();
        // A trailing semicolon is accepted: "text/html;" is a media type without a charset.
        if (i >= text.size()) {
            return charset;
        }
        const std::string_view name = token();
        // No space may stand around the equals sign: "text/html; charset = utf-8" is refused as a
        // whole.
        if (name.empty() || i >= text.size() || text[i] != '=') {
            return std::nullopt;
        }
        ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the next character literally, so an escaped quote does not
                // close the string.
                if (c == '\\' && i < text.size()) {
                    c = text[i++];
                }
                value.push_back(c);
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            const std::string_view raw = token();
            if (raw.empty()) {
                return std::nullopt;
            }
            value = std::string(raw);
        }
        // The first charset wins. Later parameters are still read, so a malformed one refuses the
        // whole text even after a good charset.
        if (!charset && base::iequals_ascii(name, "charset")) {
            charset = std::move(value);
        }
    }
}

} // namespace

// Finds the encoding for a label, ignoring case and surrounding ASCII whitespace: " Latin1 " gives
// windows-1252. The view returned points at a literal in LABELS and so stays valid.
std::optional<std::string_view> resolve_encoding_label(std::string_view label) {
    auto is_ascii_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!label.empty() && is_ascii_space(label.front())) {
        label.remove_prefix(1);
    }
    while (!label.empty() && is_ascii_space(label.back())) {
        label.remove_suffix(1);
    }
    const std::string lower = base::to_lower_ascii(label);
    for (const Label& entry : LABELS) {
        if (entry.label == lower) {
            return entry.encoding;
        }
    }
    return std::nullopt;
}

std::string_view encoding_of_content_type(std::optional<std::string_view> content_type) {
    if (!content_type) {
        return "utf-8";
    }
    // A header with a control character other than tab, or with DEL or a byte above it, is not
    // examined any further.
    for (char c : *content_type) {
        const auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 0x20 && u <= 0x7E))) {
            return "utf-8";
        }
    }
    auto charset = media_type_charset(*content_type);
    // The outer optional is empty when the text is no media type, the inner one when it names no
    // charset.
    if (!charset || !*charset) {
        return "utf-8";
    }
    // An unknown label ends in the same fallback. "text/html; charset=ISO-8859-1" gives
    // windows-1252.
    return resolve_encoding_label(**charset).value_or("utf-8");
}

std::string decode_text(std::string_view bytes, std::string_view encoding) {
    // A byte-order mark overrides the given encoding and is left out of the text. substr stops at
    // the end of the input, so a shorter body just fails the comparison.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        return decode_utf8(bytes.substr(3));
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        return decode_utf16(bytes.substr(2), true);
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        return decode_utf16(bytes.substr(2), false);
    }
    if (encoding == "utf-16le") {
        return decode_utf16(bytes, false);
    }
    if (encoding == "utf-16be") {
        return decode_utf16(bytes, true);
    }
    if (encoding == "windows-1252") {
        return decode_windows_1252(bytes);
    }
    if (encoding == "replacement") {
        // The content is not looked at: any body that is not empty becomes one U+FFFD, written
        // here as its UTF-8 bytes.
        return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    }
    if (encoding == "x-user-defined") {
        std::string out;
        for (char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            // The upper half moves into the private use area: 0x80 gives U+F780 and 0xFF gives
            // U+F7FF.
            append(out, b < 0x80 ? char32_t(b) : char32_t(0xF780 + b - 0x80));
        }
        return out;
    }
    for (const text_tables::HighHalf& half : text_tables::SINGLE_BYTE) {
        if (half.encoding == encoding) {
            return decode_high_table(bytes, half.codes);
        }
    }
    // Both names share one step function, so four-byte sequences are decoded under gbk as well.
    if (encoding == "gbk" || encoding == "gb18030") {
        return decode_steps(bytes, gb18030_step);
    }
    if (encoding == "euc-jp") {
        return decode_steps(bytes, euc_jp_step);
    }
    if (encoding == "iso-2022-jp") {
        return decode_steps(bytes, Iso2022Jp());
    }
    // These three take at most two bytes a character and keep no state, so only the table given to
    // two_byte_step differs.
    static constexpr std::array<std::pair<std::string_view, const text_tables::MultiByte*>, 3> TWO_BYTE{{
        {"big5", &text_tables::BIG5},
        {"shift_jis", &text_tables::SHIFT_JIS},
        {"euc-kr", &text_tables::EUC_KR},
    }};
    for (const auto& [name, table] : TWO_BYTE) {
        if (name == encoding) {
            return decode_steps(bytes,
                                [table](std::string_view rest) { return two_byte_step(*table, rest); });
        }
    }
    // utf-8 has no test of its own and arrives here, as does any name not matched above.
    return decode_utf8(bytes);
}

} // namespace api
