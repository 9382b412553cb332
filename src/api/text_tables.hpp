#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// What the legacy encodings' byte sequences read as, written out once from glibc's iconv by
// scripts/generate-text-tables (text_tables.cpp), so that the reply decoder reads alike on every system.
namespace api::text_tables {

// The upper half of a single-byte encoding; 0 marks a byte that it leaves undefined.
struct HighHalf {
    std::string_view encoding;
    std::array<char16_t, 128> codes;
};

// Sequences `first` to `first + count - 1` of a table: they read as the code points base, base + 1 and on,
// or, when `stored` is not negative, as base + values[stored + i], where a stored 0 marks a sequence
// that reads as nothing.
struct Span {
    std::uint32_t first;
    std::uint32_t count;
    char32_t base;
    std::int32_t stored;
};

// Spans in ascending order of `first`, none overlapping; a sequence outside them reads as nothing.
struct CodeTable {
    std::span<const Span> spans;
    const std::uint16_t* values;
};

// Bytes `first` to `last`; for bytes that stand alone, `code` is what `first` reads as, and the rest
// follow in order.
struct ByteRange {
    std::uint8_t first;
    std::uint8_t last;
    char32_t code;
};

// A byte pair that reads as two code points.
struct TwoCodes {
    std::uint16_t pair;
    char32_t first;
    char32_t second;
};

// An encoding of single bytes and of lead bytes with a trail byte. Pairs are numbered lead * 256 + trail.
struct MultiByte {
    std::span<const ByteRange> singles;
    std::span<const ByteRange> leads;       // alone at the end, a lead is a sequence cut short
    CodeTable pairs;                        // the pairs that read as one code point
    std::span<const std::uint16_t> refused; // pairs that iconv takes as one sequence and refuses
    std::span<const TwoCodes> doubles;
};

extern const std::span<const HighHalf> SINGLE_BYTE;

extern const MultiByte GB18030;
// GB18030's four-byte sequences b1 b2 b3 b4, numbered ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 +
// (b3 - 0x81) * 10 + b4 - 0x30.
extern const CodeTable GB18030_FOUR_BYTE;
extern const MultiByte BIG5;
extern const MultiByte EUC_JP;
// EUC-JP's three-byte sequences 0x8F b2 b3 (JIS X 0212), numbered b2 * 256 + b3.
extern const CodeTable JIS_X_0212;
extern const MultiByte SHIFT_JIS;
extern const MultiByte EUC_KR;

} // namespace api::text_tables
