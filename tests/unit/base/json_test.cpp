#include "base/json.hpp"

#include <gtest/gtest.h>

namespace {

namespace json = base::json;

std::string error_of(std::string_view text, const std::function<base::Result<void>(const json::Node&)>& read) {
    auto node = json::parse(text);
    if (!node) {
        return node.error().message();
    }
    auto r = read(*node);
    return r ? "ok" : r.error().message();
}

TEST(JsonParse, RefusesWhatAStrictReaderRefuses) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[tru]", "expected value at line 1 column 5"},
    };
    for (const auto& c : cases) {
        auto r = json::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
    EXPECT_TRUE(json::parse(" \t\r\n{\"a\": [1, 2.5, \"x\", null, true]} \n"));
}

TEST(JsonParse, KeepsRepeatedMembersAndPositions) {
    auto r = json::parse("{\"a\": 1,\n \"a\": 2}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->members.size(), 2u);
    EXPECT_EQ(r->members[1].key_end.line, 2u);
    EXPECT_EQ(r->members[1].key_end.column, 4u);
    EXPECT_EQ(r->members[1].value.end.column, 7u);
}

TEST(JsonRead, IntegersAreCheckedAgainstTheirRanges) {
    struct Case {
        std::string text;
        std::string i64, u64, u32;
    };
    const std::vector<Case> cases = {
        {"5", "5", "5", "5"},
        {"-1", "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2",
         "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"4294967296", "4294967296", "4294967296",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20",
         "18446744073709551615", "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 20"},
        {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 3",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
        {"1e2", "invalid type: floating point `100.0`, expected i64 at line 1 column 3",
         "invalid type: floating point `100.0`, expected u64 at line 1 column 3",
         "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
        {"\"7\"", "invalid type: string \"7\", expected i64 at line 1 column 3",
         "invalid type: string \"7\", expected u64 at line 1 column 3",
         "invalid type: string \"7\", expected u32 at line 1 column 3"},
        {"null", "invalid type: null, expected i64 at line 1 column 4",
         "invalid type: null, expected u64 at line 1 column 4",
         "invalid type: null, expected u32 at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto node = json::parse(c.text);
        ASSERT_TRUE(node) << c.text;
        auto show = [](auto r) { return r ? fmt::format("{}", *r) : r.error().message(); };
        EXPECT_EQ(show(json::i64(*node)), c.i64) << c.text;
        EXPECT_EQ(show(json::u64(*node)), c.u64) << c.text;
        EXPECT_EQ(show(json::u32(*node)), c.u32) << c.text;
    }
}

TEST(JsonRead, FieldsReportMissingDuplicateAndWrongShape) {
    const auto read = [](const json::Node& n) -> base::Result<void> {
        auto f = json::Fields::read(n, "struct Microphone", {"id", "name"}, json::Fields::ArrayForm::Exact);
        if (!f) {
            return tl::unexpected(f.error());
        }
        for (auto name : {"id", "name"}) {
            auto v = f->require(name);
            if (!v) {
                return tl::unexpected(v.error());
            }
            if (auto s = json::string(**v); !s) {
                return tl::unexpected(s.error());
            }
        }
        return {};
    };
    EXPECT_EQ(error_of(R"({"id":"a","name":"b","extra":1,"extra":2})", read), "ok");
    EXPECT_EQ(error_of(R"(["a","b"])", read), "ok");
    EXPECT_EQ(error_of(R"({"id":"a"})", read), "missing field `name` at line 1 column 10");
    EXPECT_EQ(error_of(R"({"id":"a","id":"b"})", read), "duplicate field `id` at line 1 column 14");
    EXPECT_EQ(error_of(R"(["a"])", read), "invalid length 1, expected struct Microphone with 2 elements at line 1 column 5");
    EXPECT_EQ(error_of(R"(["a","b","c"])", read), "trailing characters at line 1 column 12");
    EXPECT_EQ(error_of(R"("mic")", read), "invalid type: string \"mic\", expected struct Microphone at line 1 column 5");
    EXPECT_EQ(error_of(R"({"id":1,"name":"b"})", read), "invalid type: integer `1`, expected a string at line 1 column 7");
}

TEST(JsonRead, VariantsByNameOrUnitObject) {
    const auto theme = [](std::string_view text) {
        auto node = json::parse(text);
        auto r = json::variant(*node, "Theme", {"dark", "light", "system"});
        return r ? *r : r.error().message();
    };
    EXPECT_EQ(theme(R"("light")"), "light");
    EXPECT_EQ(theme(R"({"system": null})"), "system");
    EXPECT_EQ(theme(R"("blue")"), "unknown variant `blue`, expected one of `dark`, `light`, `system` at line 1 column 6");
    EXPECT_EQ(theme(R"({"dark": 1})"), "invalid type: integer `1`, expected unit variant at line 1 column 10");
}

TEST(JsonWrite, CompactSortedAndPretty) {
    nlohmann::json body = {{"password", "p\"w"}, {"email", "é@x"}, {"nested", {{"z", 1}, {"a", nullptr}}}};
    EXPECT_EQ(json::dump_compact(body), R"({"email":"é@x","nested":{"a":null,"z":1},"password":"p\"w"})");

    nlohmann::ordered_json record;
    record["b"] = 1;
    record["a"] = nlohmann::ordered_json::array();
    record["c"] = {"x", "y"};
    record["d"] = {{"k", true}};
    EXPECT_EQ(json::dump_pretty(record),
              "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": [\n    \"x\",\n    \"y\"\n  ],\n  \"d\": {\n    \"k\": true\n  }\n}");
}

} // namespace
