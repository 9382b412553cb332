/*
 * Checks how the account's record reaches the desktop settings and how preferences go back to it.
 * Applying a record caches it, copies the preferences it carries into the settings and, when one
 * differs, saves the file and re-arms the shortcut. Other tests cover the note templates taken
 * from that record, the pushes of single preferences to the service, and the reading of a
 * preferences patch from JSON. Those on the fixture observe effects through the fake service's
 * requests, the emitted events, the logs and the settings file.
 */
#include "account/account_config.hpp"
#include "account/account_preferences.hpp"
#include "api/device.hpp"
#include "commands/preferences.hpp"
#include "commands/templates.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "unit/account/account_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using account_test::AccountFixture;

// The log target expected for warnings from the commands, as opposed to the dictation refresh,
// which logs under its own.
constexpr const char* COMMANDS = "orvane_desktop_lib::commands";

// Good for an hour, so requests carry "access-1" as it is, with no refresh before them.
secrets::Session valid_session() {
    return secrets::Session{"access-1", "refresh-1", api::unix_now() + 3600, "ann@example.com", std::nullopt};
}

// The result tells whether a setting changed, not whether a preference was present: values equal
// to the current ones give false. Members left unset do not touch their settings.
TEST(ApplyDesktopPreferences, TakesTheAccountsValuesAsTheyAre) {
    dictation::Settings settings;
    settings.hotkey.modifiers = {"ctrl"};
    api::DesktopPreferences same;
    same.sounds = settings.sounds;
    same.hotkey_key = settings.hotkey.id;
    same.hotkey_modifiers = settings.hotkey.modifiers;
    EXPECT_FALSE(dictation::apply_desktop_preferences(settings, same));

    api::DesktopPreferences other;
    // Nothing is normalised or checked on the way in: "Ctrl" differs from "ctrl" and replaces it,
    // and both 50 ms and an empty key are taken over.
    other.hotkey_modifiers = std::vector<std::string>{"Ctrl"};
    other.double_tap_ms = 50;
    other.hotkey_key = "";
    other.theme = dictation::Theme::Light;
    const auto before = settings;
    EXPECT_TRUE(dictation::apply_desktop_preferences(settings, other));
    EXPECT_EQ(settings.hotkey.modifiers, std::vector<std::string>{"Ctrl"});
    EXPECT_EQ(settings.hotkey.double_tap_ms, 50u);
    EXPECT_EQ(settings.hotkey.id, "");
    EXPECT_EQ(settings.theme, dictation::Theme::Light);
    EXPECT_EQ(settings.sounds, before.sounds);
    EXPECT_EQ(settings.base_url, before.base_url);
}

class AccountConfig : public AccountFixture {
  protected:
    // Starts the tracker at a double tap of 400 ms, so that a test can tell whether applying a
    // record changed it.
    void add_tracker() {
        state_->tracker.set(hotkey::build_tracker(
            400, [] { return false; }, [](hotkey::Gesture) {}));
    }
};

// The setting comes first, then the default of the cached record, then "en-US". An empty string
// counts as not set at both levels: with setting "" and default "" the answer is "en-US", the same
// as without a record.
TEST(RecognitionLanguage, TheSettingThenTheAccountsDefaultThenEnglish) {
    struct Case {
        const char* name;
        std::string setting;
        std::optional<std::string> account_default; // none: no record cached
        std::string language;
    };
    const Case cases[] = {
        {"the setting wins", "de-DE", "nl", "de-DE"},
        {"the account's default", "", "nl", "nl"},
        {"an empty default", "", "", "en-US"},
        {"no record", "", std::nullopt, "en-US"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each case, so that no record cached by an earlier one remains.
        dictation::AppState state;
        state.settings.with([&](dictation::Settings& s) { s.language = c.setting; });
        if (c.account_default) {
            auto record = std::make_shared<api::Bootstrap>();
            record->default_language = *c.account_default;
            state.bootstrap.set(record);
        }
        EXPECT_EQ(dictation::recognition_language(state), c.language);
    }
}

// A record with no preference set is cached and announced by one bar event, but it neither writes
// the settings file, pushes the theme nor alters the tracker's 400 ms.
TEST_F(AccountConfig, ARecordWithoutPreferencesIsOnlyCached) {
    add_tracker();
    dictation::apply_bootstrap(*engine_, api::Bootstrap{"en", 3, {}, {}, {}, {}});
    ASSERT_TRUE(state_->bootstrap.get());
    EXPECT_EQ(state_->bootstrap.get()->default_note_template_id, 3);
    EXPECT_EQ(app_.events_named("dictation://bar").size(), 1u);
    EXPECT_EQ(settings_file(), std::nullopt);
    EXPECT_EQ(theme_pushes_.load(), 0);
    EXPECT_EQ(state_->tracker.get()->double_tap_ms(), 400u);
}

// One changed preference is enough for a save and a theme push; here three differ, and each push,
// save and re-arm is checked after a single call.
TEST_F(AccountConfig, AChangedPreferenceSavesAndRearms) {
    add_tracker();
    // Another key is live first, so that only the re-arm can make Right Ctrl the live shortcut.
    hotkey::arm_shortcut({"F9", {"ctrl"}, 400, {}, {}});
    // 120 is the Windows virtual-key code of F9, which proves the starting point before the record
    // is applied.
    ASSERT_EQ(hotkey::HOTKEY_VK.load(), 120u);
    api::Bootstrap record{"en", std::nullopt, {}, {}, {}, {}};
    record.desktop_preferences.sounds = false;
    record.desktop_preferences.hotkey_key = "NoSuchKey";
    record.desktop_preferences.double_tap_ms = 650;
    dictation::apply_bootstrap(*engine_, record);
    EXPECT_FALSE(state_->settings.get().sounds);
    // The setting keeps the unknown name as the account gave it; the fallback concerns the armed
    // key alone.
    EXPECT_EQ(state_->settings.get().hotkey.id, "NoSuchKey");
    ASSERT_TRUE(settings_file());
    EXPECT_NE(settings_file()->find("\"sounds\": false"), std::string::npos);
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), 163u); // a key outside the table arms Right Ctrl
    EXPECT_EQ(state_->tracker.get()->double_tap_ms(), 650u);
    EXPECT_EQ(theme_pushes_.load(), 1);
    EXPECT_EQ(app_.events_named("dictation://bar").size(), 1u);

    // The same preferences again change nothing.
    dictation::apply_bootstrap(*engine_, record);
    EXPECT_EQ(theme_pushes_.load(), 1);
    // The bar event is sent for a record that changes nothing too, so it counts 2 while the theme
    // pushes stay at 1.
    EXPECT_EQ(app_.events_named("dictation://bar").size(), 2u);
}

// With a record cached, the list is built from it and the service is not asked. No template was
// chosen in the settings, so the record's default, 8, is the one reported.
TEST_F(AccountConfig, TemplatesComeFromTheCachedRecordWithoutARequest) {
    state_->bootstrap.set(std::make_shared<api::Bootstrap>(
        api::Bootstrap{"en", 8, {{8, "Letter", 2}}, {{2, "Clinic", std::nullopt}}, {}, {}}));
    auto list = run(commands::templates(*engine_));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->loaded);
    EXPECT_EQ(list->note_template_id, 8);
    EXPECT_EQ(
        list->to_json().dump(),
        R"({"templates":[{"id":8,"name":"Letter","folder_id":2}],"folders":[{"id":2,"name":"Clinic","parent_id":null}],)"
        R"("note_template_id":8,"loaded":true})");
    EXPECT_TRUE(service_.requests().empty());

    // A chosen "no template" stays a choice.
    state_->settings.with([](dictation::Settings& s) {
        s.template_chosen = true;
        s.note_template_id.reset();
    });
    // The empty choice is told apart from no choice by `template_chosen`: without that flag the
    // record's default of 8 would come back.
    EXPECT_EQ(run(commands::templates(*engine_))->note_template_id, std::nullopt);
}

// With no record cached, the command fetches one, answers from it and leaves it in the state,
// where later calls can find it.
TEST_F(AccountConfig, TemplatesAreFetchedAndAppliedWhenNoneIsCached) {
    sign_in_locally(valid_session());
    auto list = run(commands::templates(*engine_));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->loaded);
    ASSERT_EQ(list->templates.size(), 1u);
    EXPECT_EQ(list->templates[0].name, "SOAP note");
    EXPECT_EQ(list->note_template_id, 1);
    EXPECT_TRUE(state_->bootstrap.get());
    EXPECT_EQ(service_.requests_to("GET", "/api/v1/dictation/bootstrap").at(0).header("Authorization"),
              "Bearer access-1");
}

// Both failures still give a successful result, with empty lists and `loaded` false, so that the
// caller can tell them from an account without templates. The chosen template 5 is reported all
// the same.
TEST_F(AccountConfig, TemplatesThatCannotBeHadAreEmptyAndNotLoaded) {
    state_->settings.with([](dictation::Settings& s) {
        s.template_chosen = true;
        s.note_template_id = 5;
    });
    auto signed_out = run(commands::templates(*engine_));
    ASSERT_TRUE(signed_out);
    EXPECT_EQ(*signed_out, (commands::TemplateList{{}, {}, 5, false}));
    EXPECT_EQ(signed_out->to_json().dump(),
              R"({"templates":[],"folders":[],"note_template_id":5,"loaded":false})");
    // Being signed out is an expected state and is not logged, unlike the failed request below.
    EXPECT_TRUE(logs_.records().empty());

    sign_in_locally(valid_session());
    // The body holds no error text, so the message falls back to the status line.
    service_.script("GET", "/api/v1/dictation/bootstrap", fake::json_reply(500, {}));
    auto failed = run(commands::templates(*engine_));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->loaded);
    EXPECT_TRUE(
        logs_.contains(spdlog::level::warn, COMMANDS,
                       "could not load the note templates: Request failed (500 Internal Server Error)"));
}

// The refresh reports no result to its caller: success shows in the state, failure in a warning.
// The second half answers 404 and checks that the record from the first, with "nl", is still
// cached.
TEST_F(AccountConfig, TheDictationRefreshAppliesOrWarns) {
    sign_in_locally(valid_session());
    service_.script("GET", "/api/v1/dictation/bootstrap",
                    fake::json_reply(
                        200, {{"default_language", "nl"}, {"desktop_preferences", {{"ai_cleanup", false}}}}));
    run(dictation::refresh_dictation_settings(*engine_));
    EXPECT_EQ(state_->bootstrap.get()->default_language, "nl");
    EXPECT_FALSE(state_->settings.get().ai_cleanup);

    service_.script("GET", "/api/v1/dictation/bootstrap", fake::json_reply(404, {}));
    run(dictation::refresh_dictation_settings(*engine_));
    EXPECT_TRUE(logs_.contains(
        spdlog::level::warn, "orvane_desktop_lib::dictation",
        "could not refresh the dictation settings: " + service_.base_url() +
            " is missing GET /api/v1/dictation/bootstrap \xE2\x80\x94 the server needs updating"));
    EXPECT_EQ(state_->bootstrap.get()->default_language, "nl");
}

TEST_F(AccountConfig, PushingPreferencesSendsOnlyTheGivenMembers) {
    sign_in_locally(valid_session());
    // Both replies are queued up front: the background push may still await its answer below.
    service_.script("PATCH", "/api/v1/dictation/preferences", fake::json_reply(200, {}));
    service_.script("PATCH", "/api/v1/dictation/preferences", fake::json_reply(404, {{"error", "x"}}));
    // Starts the push in the background, so the test waits for the request to arrive before
    // looking at it.
    commands::push_hotkey_task(*engine_, "F9", {"ctrl", "shift"});
    ASSERT_TRUE(service_.wait_for_requests(1));
    auto pushes = service_.requests_to("PATCH", "/api/v1/dictation/preferences");
    ASSERT_EQ(pushes.size(), 1u);
    // The members not given are absent from the body rather than null, so the push cannot
    // overwrite the account's other preferences.
    EXPECT_EQ(pushes[0].body, R"({"preferences":{"hotkey_key":"F9","hotkey_modifiers":["ctrl","shift"]}})");
    EXPECT_EQ(pushes[0].header("Authorization"), "Bearer access-1");

    api::DesktopPreferences theme;
    theme.theme = dictation::Theme::Light;
    // Runs to its end here, so the warning is already logged when it is checked. The 404 gets its
    // own wording, and the reply's text "x" does not appear in it.
    run(commands::push_preferences(*engine_, theme));
    EXPECT_TRUE(logs_.contains(spdlog::level::warn, COMMANDS,
                               "could not put the preference on the account: " + service_.base_url() +
                                   " does not keep desktop preferences yet"));
}

// Without a session the push gives up before any request and without a warning, as the change is a
// local one that needs no account.
TEST_F(AccountConfig, APushWhileSignedOutEndsSilently) {
    api::DesktopPreferences sounds;
    sounds.sounds = true;
    run(commands::push_preferences(*engine_, sounds));
    EXPECT_TRUE(service_.requests().empty());
    EXPECT_TRUE(logs_.records().empty());
}

struct PatchCase {
    std::string text;
    std::optional<commands::PreferencesPatch> patch; // nothing: refused
    std::string words;                               // what the refusal says
};

class PreferencesPatches : public testing::TestWithParam<PatchCase> {};

// A patch is accepted with all its members or refused with an error; for a refusal the case gives
// a part of the message, not the whole of it.
TEST_P(PreferencesPatches, AreReadOrRefusedWhole) {
    const auto& c = GetParam();
    auto root = base::json::parse(c.text);
    ASSERT_TRUE(root);
    auto patch = commands::read_preferences_patch(*root);
    if (c.patch) {
        ASSERT_TRUE(patch) << patch.error().message();
        EXPECT_EQ(*patch, *c.patch);
    } else {
        ASSERT_FALSE(patch);
        EXPECT_NE(patch.error().message().find(c.words), std::string::npos) << patch.error().message();
    }
}

commands::PreferencesPatch with_hotkey(std::string key, std::vector<std::string> modifiers) {
    commands::PreferencesPatch p;
    p.hotkey = commands::ShortcutPatch{std::move(key), std::move(modifiers)};
    return p;
}

// Matches the case that writes the theme as a map with one member, {"light":null}, and sets three
// members at once.
commands::PreferencesPatch with_theme_and_tap() {
    commands::PreferencesPatch p;
    p.theme = dictation::Theme::Light;
    p.double_tap_ms = 300;
    p.base_url = "https://x";
    return p;
}

// A patch may be an object, read by name with unknown members ignored, or an array read by
// position, which must have exactly 8 elements: 2 and 9 are both refused. A null member means not
// given. The shortcut takes both forms as well: ["F9"] is the key with no modifiers, while [] is
// refused for lacking the key. Numbers must be whole and not negative, so 300.5 and -1 fail.
INSTANTIATE_TEST_SUITE_P(
    Forms,
    PreferencesPatches,
    testing::Values(
        PatchCase{R"({"hotkey":null,"sounds":null,"other":[1]})", commands::PreferencesPatch{}, ""},
        PatchCase{"[null,null,null,null,null,null,null,null]", commands::PreferencesPatch{}, ""},
        PatchCase{R"({"theme":{"light":null},"double_tap_ms":300,"base_url":"https://x"})",
                  with_theme_and_tap(), ""},
        PatchCase{R"({"hotkey":{"key":"F9","modifiers":["ctrl"]}})", with_hotkey("F9", {"ctrl"}), ""},
        PatchCase{R"({"hotkey":["F9"]})", with_hotkey("F9", {}), ""},
        PatchCase{R"({"hotkey":{"modifiers":["ctrl"]}})", std::nullopt, "missing field `key`"},
        PatchCase{R"({"hotkey":[]})", std::nullopt, "struct ShortcutPatch with 2 elements"},
        PatchCase{R"({"hotkey":"F9"})", std::nullopt, "struct ShortcutPatch"},
        PatchCase{R"({"double_tap_ms":300.5})", std::nullopt, "u64"},
        PatchCase{R"({"double_tap_ms":-1})", std::nullopt, "u64"},
        PatchCase{R"({"theme":5})", std::nullopt, "string or map"},
        PatchCase{R"({"theme":"blue"})", std::nullopt, "unknown variant `blue`"},
        PatchCase{R"({"sounds":1})", std::nullopt, "a boolean"},
        PatchCase{"[null,null]", std::nullopt, "struct PreferencesPatch with 8 elements"},
        PatchCase{"[null,null,null,null,null,null,null,null,null]", std::nullopt, "fewer elements in array"},
        PatchCase{"\"dark\"", std::nullopt, "struct PreferencesPatch"}));

} // namespace
