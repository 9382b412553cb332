/*
 * Reads JSON text into API records and writes records back to JSON, comparing values, output text
 * and error messages exactly. Reading goes through read_text, which is given the reader for the
 * wanted record and yields either the record or an error with a line and column. The tests
 * separate members that may be absent, members that may also be null, and members that must be
 * present with the right type. Writing has two conventions: preferences omit unset members, while
 * templates write an unset folder or parent as null.
 */
#include "api/records.hpp"

#include <gtest/gtest.h>

namespace {

base::Result<api::Bootstrap> bootstrap(std::string_view text) {
    return api::read_text(text, api::read_bootstrap);
}

TEST(Bootstrap, OnlyTheDefaultLanguageIsRequired) {
    auto empty = bootstrap("{}");
    ASSERT_FALSE(empty);
    // Column 2 is the closing brace: a missing field can only be reported once the object has
    // ended.
    EXPECT_EQ(empty.error().message(), "missing field `default_language` at line 1 column 2");

    // An empty string satisfies the requirement, because presence is what counts. The other
    // members then hold their defaults, which is why the record equals a default-constructed one.
    auto minimal = bootstrap(R"({"default_language":""})");
    ASSERT_TRUE(minimal) << minimal.error().message();
    EXPECT_EQ(*minimal, api::Bootstrap{});
    EXPECT_FALSE(minimal->desktop_preferences.any());
}

TEST(Bootstrap, ReadsEveryMember) {
    // The members extra, topic, theme2 and unknown have no counterpart in the records and must be
    // skipped, nested values included. They sit at several depths so that skipping is exercised
    // inside arrays and inner objects as well as at the top.
    auto record = bootstrap(R"({
        "default_language": "en-GB",
        "default_note_template_id": 7,
        "note_templates": [{"id": -3, "name": "SOAP", "folder_id": 2, "extra": [1, {"x": null}]},
                           {"id": 7, "name": "Letter", "folder_id": null}],
        "note_template_folders": [{"id": 2, "name": "Clinic", "parent_id": null}],
        "stt": {"websocket_url": "wss://rec.example", "terms": ["apixaban"], "topic": "cardio"},
        "desktop_preferences": {"theme": "light", "sounds": false, "hotkey_modifiers": ["ctrl"], "theme2": 1},
        "unknown": {"deep": [true]}
    })");
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(record->default_language, "en-GB");
    EXPECT_EQ(record->default_note_template_id, 7);
    ASSERT_EQ(record->note_templates.size(), 2u);
    EXPECT_EQ(record->note_templates[0], (api::Template{-3, "SOAP", 2}));
    EXPECT_EQ(record->note_templates[1], (api::Template{7, "Letter", std::nullopt}));
    EXPECT_EQ(record->note_template_folders.at(0), (api::TemplateFolder{2, "Clinic", std::nullopt}));
    EXPECT_EQ(record->stt.websocket_url, "wss://rec.example");
    EXPECT_EQ(record->stt.terms, std::vector<std::string>{"apixaban"});
    // A string missing from stt reads as empty rather than as an error.
    EXPECT_EQ(record->stt.environment, "");
    EXPECT_EQ(record->desktop_preferences.theme, dictation::Theme::Light);
    // The preference is optional, so an explicit false must stay distinct from the unset state
    // checked on the next line.
    EXPECT_EQ(record->desktop_preferences.sounds, false);
    EXPECT_EQ(record->desktop_preferences.ai_cleanup, std::nullopt);
}

// One input that must be refused, with the complete message expected for it.
struct Refusal {
    std::string text;
    std::string message;
};

class BootstrapRefusals : public testing::TestWithParam<Refusal> {};

// One bad member anywhere fails the read, even when default_language before it was valid; no
// partly filled record is returned.
TEST_P(BootstrapRefusals, FailTheWholeRecord) {
    auto record = bootstrap(GetParam().text);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message(), GetParam().message);
}

// Columns count from 1 and point at the last character of the offending token. In the first case
// null occupies columns 43 to 46, so the error says 46. A duplicate is reported at the end of the
// second key, before its value, and a missing field at the closing brace of its object. The
// integer 9223372036854775808 is one more than an i64 can hold, and 12.0 is refused for an integer
// although it has no fraction.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    BootstrapRefusals,
    testing::Values(
        Refusal{R"({"default_language":"en","note_templates":null})",
                "invalid type: null, expected a sequence at line 1 column 46"},
        Refusal{R"({"default_language":"en","stt":null})",
                "invalid type: null, expected struct Stt at line 1 column 35"},
        Refusal{R"({"default_language":"en","stt":{"websocket_url":null}})",
                "invalid type: null, expected a string at line 1 column 52"},
        Refusal{R"({"default_language":"en","note_templates":[{"id":12.0,"name":"a"}]})",
                "invalid type: floating point `12.0`, expected i64 at line 1 column 53"},
        Refusal{R"({"default_language":"en","note_templates":[{"id":9223372036854775808,"name":"a"}]})",
                "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 68"},
        Refusal{R"({"default_language":"en","note_templates":[{"id":1,"name":"a"},{"id":2}]})",
                "missing field `name` at line 1 column 71"},
        Refusal{R"({"default_language":"en","note_templates":[{"id":1,"name":"a","name":"b"}]})",
                "duplicate field `name` at line 1 column 68"},
        Refusal{R"({"default_language":"en","desktop_preferences":{"double_tap_ms":-1}})",
                "invalid value: integer `-1`, expected u64 at line 1 column 66"},
        Refusal{R"({"default_language":"en","desktop_preferences":{"theme":"blue"}})",
                "unknown variant `blue`, expected one of `dark`, `light`, `system` at line 1 column 62"},
        Refusal{R"({"default_language":"en","desktop_preferences":{"sounds":"yes"}})",
                "invalid type: string \"yes\", expected a boolean at line 1 column 62"},
        Refusal{R"(["en"])", "invalid type: sequence, expected struct Bootstrap at line 1 column 6"}));

// Null is accepted here because these members are optional; the same null for note_templates or
// stt is refused above.
TEST(Bootstrap, NullLeavesOptionalMembersUnset) {
    auto record = bootstrap(
        R"({"default_language":"en","default_note_template_id":null,"desktop_preferences":{"theme":null}})");
    ASSERT_TRUE(record) << record.error().message();
    EXPECT_EQ(record->default_note_template_id, std::nullopt);
    EXPECT_EQ(record->desktop_preferences.theme, std::nullopt);
}

TEST(TokenResponse, OnlyTheAccessTokenIsRequired) {
    auto none = api::read_text(R"({"refresh_token":"r"})", api::read_token_response);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "missing field `access_token` at line 1 column 21");

    // A null user reads the same as an absent one.
    auto minimal = api::read_text(R"({"access_token":"a","user":null})", api::read_token_response);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (api::TokenResponse{"a", std::nullopt, std::nullopt, std::nullopt}));

    // The lifetime is the largest u64 and must survive without passing through a signed or
    // floating type. A user object with an empty email still counts as present, unlike a null
    // user.
    auto full = api::read_text(
        R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615,"user":{"email":"","full_name":null}})",
        api::read_token_response);
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->expires_in, UINT64_MAX);
    EXPECT_EQ(full->user, (api::TokenUser{"", std::nullopt}));
}

TEST(DesktopPreferences, WritesSetMembersInKeyOrder) {
    api::DesktopPreferences prefs;
    EXPECT_EQ(prefs.to_json().dump(), "{}");
    // Theme is set before sounds but written after it, so the output order follows the key names
    // and not the order of assignment.
    prefs.theme = dictation::Theme::System;
    prefs.sounds = true;
    EXPECT_EQ(prefs.to_json().dump(), R"({"sounds":true,"theme":"system"})");
    // False is a set value and has to be written; only members without a value are left out.
    prefs.ai_cleanup = false;
    prefs.double_tap_ms = 300;
    prefs.hotkey_key = "F9";
    prefs.hotkey_modifiers = std::vector<std::string>{"ctrl", "alt"};
    prefs.save_dictations = false;
    EXPECT_EQ(
        prefs.to_json().dump(),
        R"({"ai_cleanup":false,"double_tap_ms":300,"hotkey_key":"F9","hotkey_modifiers":["ctrl","alt"],)"
        R"("save_dictations":false,"sounds":true,"theme":"system"})");
}

// Here the keys keep the order id, name, then folder or parent, which is not alphabetical. Quotes
// and backslashes in a name must come out escaped.
TEST(Templates, WriteTheOptionalMemberAsNull) {
    EXPECT_EQ((api::Template{5, "A \"quoted\" \\ name", std::nullopt}).to_json().dump(),
              R"({"id":5,"name":"A \"quoted\" \\ name","folder_id":null})");
    EXPECT_EQ((api::TemplateFolder{1, "F", 9}).to_json().dump(), R"({"id":1,"name":"F","parent_id":9})");
}

} // namespace
