/*
 * Pins the JSON reader and writer: what parse refuses, how it places values, how typed reads turn
 * nodes into values, and how dumps look. parse yields a tree whose nodes remember where they
 * ended, and the readers for integers, strings, fields and variants use such positions in their
 * own errors, so both stages report line and column alike. Many cases compare full message texts,
 * so a change of wording or position breaks them.
 */
#include "base/json.hpp"
#include "support/hostile_inputs.hpp"

#include <gtest/gtest.h>

namespace {

namespace json = base::json;

// Folds both stages into one string: the parse error if the text is no JSON, else the reader's
// error, else "ok".
std::string error_of(std::string_view text,
                     const std::function<base::Result<void>(const json::Node&)>& read) {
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
    // Both members named a survive the parse; refusing duplicates is left to Fields, which reports
    // the second key's position.
    ASSERT_EQ(r->members().size(), 2u);
    EXPECT_EQ(r->members()[1].key_end.line, 2u);
    EXPECT_EQ(r->members()[1].key_end.column, 4u);
    EXPECT_EQ(r->members()[1].value.end.column, 7u);
}

TEST(JsonParse, PlacesEveryValueByItsLineAndColumn) {
    struct Case {
        std::string text;
        std::vector<json::Position> ends; // of the root's items
    };
    const std::vector<Case> cases = {
        {"[1,\n22,\n\"x\",\n{}\n]", {{1, 2}, {2, 2}, {3, 3}, {4, 2}}},
        // A number is not over until the character after it, a line feed here.
        {"[1\n,-5\n\n,3.5\n]", {{1, 2}, {2, 3}, {4, 4}}},
        {"[\r\n  true,\r\n  null]", {{2, 6}, {3, 6}}},
        {"[[\n],{\"a\":\n1}]", {{2, 1}, {3, 2}}},
    };
    for (const auto& c : cases) {
        auto root = json::parse(c.text);
        ASSERT_TRUE(root) << c.text;
        ASSERT_EQ(root->items().size(), c.ends.size()) << c.text;
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            EXPECT_EQ(root->items()[i].end.line, c.ends[i].line) << c.text << " item " << i;
            EXPECT_EQ(root->items()[i].end.column, c.ends[i].column) << c.text << " item " << i;
        }
    }
    // Far into a long document, positions are still counted from its start.
    std::string long_text = "[\n";
    for (int i = 0; i < 5000; ++i) {
        long_text += "0,\n";
    }
    auto late = json::parse(long_text + "  x]");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "expected value at line 5002 column 3");
    auto ends = json::parse(long_text + "7]");
    ASSERT_TRUE(ends);
    EXPECT_EQ(ends->items().back().end.line, 5002u);
    EXPECT_EQ(ends->items().back().end.column, 1u);
    EXPECT_EQ(ends->end.line, 5002u);
    EXPECT_EQ(ends->end.column, 2u);
}

TEST(JsonParse, NestingIsBoundedAtTheLimit) {
    struct Case {
        std::string text;
        std::string error; // empty: reads
    };
    // Each level opens with five characters, so the 129th brace stands at 128 * 5 + 1 = 641, the
    // column expected below.
    const std::string objects_129 = [] {
        std::string t;
        for (int i = 0; i < 129; ++i) {
            t += "{\"a\":";
        }
        return t + "1" + std::string(129, '}');
    }();
    const std::vector<Case> cases = {
        {hostile::nested_arrays(json::MAX_DEPTH), ""},
        {hostile::nested_arrays(json::MAX_DEPTH + 1), "recursion limit exceeded at line 1 column 129"},
        {"[\n" + hostile::nested_arrays(json::MAX_DEPTH), "recursion limit exceeded at line 2 column 128"},
        {objects_129, "recursion limit exceeded at line 1 column 641"},
        // Unclosed: the limit is met before the end of the text.
        {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
        // 1.2 MB that once overflowed the stack when the tree was destroyed.
        {hostile::nested_arrays(600'000), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        auto root = json::parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(root) << c.text.substr(0, 40);
        } else {
            ASSERT_FALSE(root) << c.text.substr(0, 40);
            EXPECT_EQ(root.error().message(), c.error) << c.text.substr(0, 40);
        }
    }
}

TEST(JsonParse, ManyValuesParseInOnePass) {
    // Half a million values: counting each one's position from the start of the text took many minutes.
    const std::string text = hostile::small_values(1'000'000);
    auto root = json::parse(text);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->members().size(), 1u);
    EXPECT_GT(root->members()[0].value.items().size(), 490'000u);
    // The text is a single line, so the closing brace's column equals the text's length.
    EXPECT_EQ(root->end.column, text.size());
}

TEST(JsonRead, IntegersAreCheckedAgainstTheirRanges) {
    struct Case {
        std::string text;
        std::string i64, u64, u32;
    };
    // 4294967296 is one past the largest u32, and 18446744073709551615 is the largest u64, far
    // past i64. 1e2 has a whole value but counts as floating point because of how it is written,
    // and a quoted 7 is not converted.
    const std::vector<Case> cases = {
        {"5", "5", "5", "5"},
        {"-1", "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2",
         "invalid value: integer `-1`, expected u32 at line 1 column 2"},
        {"4294967296", "4294967296", "4294967296",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20",
         "18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 20"},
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
        // Generic, as the three readers return results of different types; a value and an error
        // both become text to compare.
        auto show = [](auto r) { return r ? fmt::format("{}", *r) : r.error().message(); };
        EXPECT_EQ(show(json::i64(*node)), c.i64) << c.text;
        EXPECT_EQ(show(json::u64(*node)), c.u64) << c.text;
        EXPECT_EQ(show(json::u32(*node)), c.u32) << c.text;
    }
}

TEST(JsonRead, FieldsReportMissingDuplicateAndWrongShape) {
    const auto read = [](const json::Node& n) -> base::Result<void> {
        // In the array form, items are matched to the names by order, and Exact refuses both a
        // shorter and a longer array. In the object form, unknown members are ignored even when
        // repeated, while a repeated known one is an error.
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
    EXPECT_EQ(error_of(R"(["a"])", read),
              "invalid length 1, expected struct Microphone with 2 elements at line 1 column 5");
    EXPECT_EQ(error_of(R"(["a","b","c"])", read), "trailing characters at line 1 column 12");
    EXPECT_EQ(error_of(R"("mic")", read),
              "invalid type: string \"mic\", expected struct Microphone at line 1 column 5");
    EXPECT_EQ(error_of(R"({"id":1,"name":"b"})", read),
              "invalid type: integer `1`, expected a string at line 1 column 7");
}

TEST(JsonRead, VariantsByNameOrUnitObject) {
    const auto theme = [](std::string_view text) {
        auto node = json::parse(text);
        // A variant may come as its plain name or as an object whose key is the name and whose
        // value is null; another value is refused at its own position.
        auto r = json::variant(*node, "Theme", {"dark", "light", "system"});
        return r ? *r : r.error().message();
    };
    EXPECT_EQ(theme(R"("light")"), "light");
    EXPECT_EQ(theme(R"({"system": null})"), "system");
    EXPECT_EQ(theme(R"("blue")"),
              "unknown variant `blue`, expected one of `dark`, `light`, `system` at line 1 column 6");
    EXPECT_EQ(theme(R"({"dark": 1})"),
              "invalid type: integer `1`, expected unit variant at line 1 column 10");
}

TEST(JsonWrite, CompactSortedAndPretty) {
    nlohmann::json body = {{"password", "p\"w"}, {"email", "é@x"}, {"nested", {{"z", 1}, {"a", nullptr}}}};
    // nlohmann::json keeps its members sorted by key, so the order of insertion is lost; text
    // beyond ASCII is written as it is, not as escapes.
    EXPECT_EQ(json::dump_compact(body), R"({"email":"é@x","nested":{"a":null,"z":1},"password":"p\"w"})");

    // ordered_json keeps the order of insertion, here b before a. An empty array stays on one line
    // even in the pretty form.
    nlohmann::ordered_json record;
    record["b"] = 1;
    record["a"] = nlohmann::ordered_json::array();
    record["c"] = {"x", "y"};
    record["d"] = {{"k", true}};
    EXPECT_EQ(json::dump_pretty(record), "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": [\n    \"x\",\n    \"y\"\n  "
                                         "],\n  \"d\": {\n    \"k\": true\n  }\n}");
}

} // namespace
