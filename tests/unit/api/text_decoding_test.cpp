#include "api/text_decoding.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct EncodingCase {
    std::string_view encoding;
    std::vector<std::string_view> labels; // all of the encoding's labels
    std::string bytes;
    std::string expected; // UTF-8
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.encoding; }

class Encodings : public testing::TestWithParam<EncodingCase> {};

TEST_P(Encodings, EachLabelNamesTheEncodingThatDecodesTheBytes) {
    const auto& c = GetParam();
    for (std::string_view label : c.labels) {
        EXPECT_EQ(api::resolve_encoding_label(label), c.encoding) << label;
    }
    EXPECT_EQ(api::decode_text(c.bytes, c.encoding), c.expected);
}

std::string case_name(std::string_view encoding) {
    std::string name(encoding);
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Labels,
    Encodings,
    testing::Values(
        EncodingCase{
            "utf-8",
            {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"},
            "\xE2\x82\xAC",
            "\xE2\x82\xAC"},
        // А, no-break space
        EncodingCase{"ibm866", {"866", "cp866", "csibm866", "ibm866"}, "\x80\xFF", "\xD0\x90\xC2\xA0"},
        // ą
        EncodingCase{"iso-8859-2",
                     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
                      "iso_8859-2:1987", "l2", "latin2"},
                     "\xB1",
                     "\xC4\x85"},
        // Ħ, then a byte the encoding leaves undefined
        EncodingCase{"iso-8859-3",
                     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
                      "iso_8859-3:1988", "l3", "latin3"},
                     "\xA1\xA5",
                     "\xC4\xA6\xEF\xBF\xBD"},
        // Ą
        EncodingCase{"iso-8859-4",
                     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
                      "iso_8859-4:1988", "l4", "latin4"},
                     "\xA1",
                     "\xC4\x84"},
        // А
        EncodingCase{"iso-8859-5",
                     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
                      "iso_8859-5", "iso_8859-5:1988"},
                     "\xB0",
                     "\xD0\x90"},
        // ا, undefined
        EncodingCase{"iso-8859-6",
                     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
                      "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
                      "iso_8859-6", "iso_8859-6:1987"},
                     "\xC7\xA1",
                     "\xD8\xA7\xEF\xBF\xBD"},
        // α, undefined
        EncodingCase{"iso-8859-7",
                     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7",
                      "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"},
                     "\xE1\xAE",
                     "\xCE\xB1\xEF\xBF\xBD"},
        // א, undefined
        EncodingCase{"iso-8859-8",
                     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
                      "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"},
                     "\xE0\xBF",
                     "\xD7\x90\xEF\xBF\xBD"},
        EncodingCase{"iso-8859-8-i", {"csiso88598i", "iso-8859-8-i", "logical"}, "\xE0", "\xD7\x90"},
        // Ą, ―
        EncodingCase{"iso-8859-10",
                     {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"},
                     "\xA1\xBD",
                     "\xC4\x84\xE2\x80\x95"},
        // ”
        EncodingCase{"iso-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}, "\xA1", "\xE2\x80\x9D"},
        // Ḃ
        EncodingCase{"iso-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}, "\xA1", "\xE1\xB8\x82"},
        // €
        EncodingCase{"iso-8859-15",
                     {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"},
                     "\xA4",
                     "\xE2\x82\xAC"},
        // Ą, €
        EncodingCase{"iso-8859-16", {"iso-8859-16"}, "\xA1\xA4", "\xC4\x84\xE2\x82\xAC"},
        // а
        EncodingCase{"koi8-r", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}, "\xC1", "\xD0\xB0"},
        // ў, Ў
        EncodingCase{"koi8-u", {"koi8-ru", "koi8-u"}, "\xAE\xBE", "\xD1\x9E\xD0\x8E"},
        // Ä
        EncodingCase{"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}, "\x80", "\xC3\x84"},
        // ก, a C1 control where the code page has nothing, undefined
        EncodingCase{"windows-874",
                     {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"},
                     "\xA1\x81\xDB",
                     "\xE0\xB8\x81\xC2\x81\xEF\xBF\xBD"},
        // Š, a C1 control
        EncodingCase{"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}, "\x8A\x81", "\xC5\xA0\xC2\x81"},
        // А, €
        EncodingCase{
            "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}, "\xC0\x88", "\xD0\x90\xE2\x82\xAC"},
        // €, a C1 control, Ÿ
        EncodingCase{"windows-1252",
                     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
                      "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
                      "us-ascii", "windows-1252", "x-cp1252"},
                     "\x80\x81\x9F",
                     "\xE2\x82\xAC\xC2\x81\xC5\xB8"},
        // α, undefined
        EncodingCase{
            "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}, "\xE1\xAA", "\xCE\xB1\xEF\xBF\xBD"},
        // Ğ
        EncodingCase{"windows-1254",
                     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599",
                      "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"},
                     "\xD0",
                     "\xC4\x9E"},
        // א, the point U+05BA, undefined: a letter on its own, not held back for a point that may follow
        EncodingCase{"windows-1255",
                     {"cp1255", "windows-1255", "x-cp1255"},
                     "\xE0\xCA\xD9",
                     "\xD7\x90\xD6\xBA\xEF\xBF\xBD"},
        // ا, پ
        EncodingCase{"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}, "\xC7\x81", "\xD8\xA7\xD9\xBE"},
        // Ą, undefined
        EncodingCase{
            "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}, "\xC0\xA1", "\xC4\x84\xEF\xBF\xBD"},
        // à, the combining grave accent, ƒ: each byte on its own
        EncodingCase{"windows-1258",
                     {"cp1258", "windows-1258", "x-cp1258"},
                     "\xE0\xCC\x83",
                     "\xC3\xA0\xCC\x80\xC6\x92"},
        // А, €
        EncodingCase{
            "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}, "\x80\xFF", "\xD0\x90\xE2\x82\xAC"},
        // 啊, €
        EncodingCase{"gbk",
                     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
                      "iso-ir-58", "x-gbk"},
                     "\xB0\xA1\xA2\xE3",
                     "\xE5\x95\x8A\xE2\x82\xAC"},
        // U+0080 and U+10000 in four bytes, ǹ, 𠂇 (two bytes outside the BMP)
        EncodingCase{"gb18030",
                     {"gb18030"},
                     "\x81\x30\x81\x30\x90\x30\x81\x30\xA8\xBF\xFE\x51",
                     "\xC2\x80\xF0\x90\x80\x80\xC7\xB9\xF0\xA0\x82\x87"},
        // 一, Ê̄ (one pair, two code points), 𧉧 (outside the BMP)
        EncodingCase{"big5",
                     {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"},
                     "\xA4\x40\x88\x62\x87\x45",
                     "\xE4\xB8\x80\xC3\x8A\xCC\x84\xF0\xA7\x89\xA7"},
        // あ, ｱ (0x8E and one byte), 丂 (0x8F and two bytes)
        EncodingCase{"euc-jp",
                     {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"},
                     "\xA4\xA2\x8E\xB1\x8F\xB0\xA1",
                     "\xE3\x81\x82\xEF\xBD\xB1\xE4\xB8\x82"},
        // 亜 in JIS X 0208, ¥ in JIS X 0201 Roman, then \ in ASCII
        EncodingCase{"iso-2022-jp",
                     {"csiso2022jp", "iso-2022-jp"},
                     "\x1B$B\x30\x21\x1B(J\\\x1B(B\\",
                     "\xE4\xBA\x9C\xC2\xA5\\"},
        // あ, ｱ (one byte), ＼
        EncodingCase{
            "shift_jis",
            {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"},
            "\x82\xA0\xB1\x81\x5F",
            "\xE3\x81\x82\xEF\xBD\xB1\xEF\xBC\xBC"},
        // 가, 갂 (a syllable beyond KS X 1001)
        EncodingCase{"euc-kr",
                     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                      "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"},
                     "\xB0\xA1\x81\x41",
                     "\xEA\xB0\x80\xEA\xB0\x82"},
        EncodingCase{"replacement",
                     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr"},
                     "abc",
                     "\xEF\xBF\xBD"},
        // A, 😀
        EncodingCase{"utf-16be",
                     {"unicodefffe", "utf-16be"},
                     std::string("\x00\x41\xD8\x3D\xDE\x00", 6),
                     "A\xF0\x9F\x98\x80"},
        EncodingCase{
            "utf-16le",
            {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"},
            std::string("\x41\x00", 2),
            "A"},
        EncodingCase{"x-user-defined", {"x-user-defined"}, "\x41\x80", "A\xEF\x9E\x80"}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return case_name(info.param.encoding); });

struct MalformedCase {
    std::string_view encoding;
    std::string bytes;
    std::string expected;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.encoding << " " << testing::PrintToString(c.bytes);
}

class Malformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, BecomesReplacementCharacters) {
    const auto& c = GetParam();
    EXPECT_EQ(api::decode_text(c.bytes, c.encoding), c.expected);
}

const std::string FFFD = "\xEF\xBF\xBD";

// An invalid byte becomes U+FFFD and decoding goes on with the next byte, even a trail byte; a sequence
// cut short by the end becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Bytes,
    Malformed,
    testing::Values(
        MalformedCase{"gb18030", "\x80z", FFFD + "z"},
        MalformedCase{"gb18030", "\xB0 ", FFFD + " "},
        MalformedCase{"gb18030", "z\x81\x30\x81", "z" + FFFD},
        MalformedCase{"gb18030", "\x81\x30 0", FFFD + "0 0"},
        // A four-byte sequence with no character; the two bytes after its first are a cut-short one.
        MalformedCase{"gb18030", "\x84\x31\xA5\x30", FFFD + "1" + FFFD},
        MalformedCase{"big5", "\xA4", FFFD},
        MalformedCase{"big5", "\xA4 ", FFFD + " "},
        MalformedCase{"euc-jp", "\x8F\xB0", FFFD},
        // Row 1 of JIS X 0212 is empty: 0x8F stands alone, and the ideographic space follows.
        MalformedCase{"euc-jp", "\x8F\xA1\xA1", FFFD + "\xE3\x80\x80"},
        // After an invalid byte the text is ASCII again.
        MalformedCase{"iso-2022-jp", "\x1B$B\x30\xFF\x30\x21", FFFD + FFFD + "0!"},
        // An escape it does not know is an ESC character; one cut short is U+FFFD.
        MalformedCase{"iso-2022-jp", "\x1B(I1", "\x1B(I1"},
        MalformedCase{"iso-2022-jp", "z\x1B(", "z" + FFFD},
        MalformedCase{"iso-2022-jp", "\x1B$B\x30", FFFD},
        // Controls stand for themselves in every set; ESC $ @ reads as ESC $ B.
        MalformedCase{"iso-2022-jp", "\x1B$@\x30\x21\n\x30\x21", "\xE4\xBA\x9C\n\xE4\xBA\x9C"},
        MalformedCase{"shift_jis", "\xA0\x82", FFFD + FFFD},
        MalformedCase{"euc-kr", "\xC9\xA1", FFFD + FFFD},
        // A pair read as one sequence without a character: one U+FFFD, and the byte after it is kept.
        MalformedCase{"euc-kr", "\xA2\xE8z", FFFD + "z"},
        MalformedCase{"euc-kr", "\xA2\xE8", FFFD},
        // An unpaired high surrogate, then an odd trailing byte.
        MalformedCase{"utf-16le", std::string("\x00\xD8\x41\x00\x42", 5), FFFD + "A" + FFFD}));

TEST(EncodingLabels, ResolveAsTheEncodingStandardSays) {
    EXPECT_EQ(api::resolve_encoding_label(" Latin1\t"), "windows-1252");
    EXPECT_EQ(api::resolve_encoding_label("utf8"), "utf-8");
    EXPECT_EQ(api::resolve_encoding_label("UTF-16"), "utf-16le");
    EXPECT_EQ(api::resolve_encoding_label("iso-8859-9"), "windows-1254");
    EXPECT_EQ(api::resolve_encoding_label("iso-2022-kr"), "replacement");
    EXPECT_EQ(api::resolve_encoding_label("gb2312"), "gbk");
    EXPECT_EQ(api::resolve_encoding_label("utf-7"), std::nullopt);
    EXPECT_EQ(api::encoding_of_content_type("text/html; charset=\"ISO-8859-2\""), "iso-8859-2");
    EXPECT_EQ(api::encoding_of_content_type("text/html; charset"), "utf-8");
    EXPECT_EQ(api::encoding_of_content_type(std::nullopt), "utf-8");
}

} // namespace
