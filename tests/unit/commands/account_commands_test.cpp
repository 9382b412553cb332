/*
 * Drives the account and preference commands against a headless app, fake services and a loopback
 * server, and checks the places a change can reach: settings in memory, the file on disk, the live
 * shortcut, the login item, the windows' theme and the push to the account. The usual path sends
 * JSON through patch and apply, compares the returned view with the settings, then calls pushed to
 * see what the service received. Other tests call finish_onboarding, set_template and bar on the
 * same shared state. Pushes arrive in their own time, so they are awaited rather than read at
 * once.
 */
#include "account/account_config.hpp"
#include "audio/thread.hpp"
#include "base/json.hpp"
#include "commands/account_commands.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/lifecycle.hpp"
#include "hotkey/shortcut.hpp"
#include "http_catcher.hpp"
#include "keys/key_table.hpp"
#include "secrets/session.hpp"
#include "state/app_state.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/fake_login_item.hpp"
#include "support/fake_services.hpp"
#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using dictation::Theme;

// Points APPDATA at a folder of the test's own and keeps a signed-in account whose service is a
// loopback peer.
class PreferenceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::test_folder("orvane-prefs");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // Set before any command runs, as settings are saved below this folder and would otherwise
        // land in the user's own.
        test::set_env("APPDATA", dir_.string());
        app_.manage(std::make_shared<dictation::AppState>());
        // The engine is built from the state, so the app has to manage the state first; that is
        // why engine_ is an optional filled here.
        engine_.emplace(test::make_engine(app_, state()));
        engine_->apply_theme_setting = [this] { ++theme_pushes_; };
        fakes_.audio->set_inputs({test::fake_microphone("default")});
        fakes_.audio->set_default_input(0);
        state().settings.with([&](dictation::Settings& s) {
            s.base_url = service_.url();
            s.account_email = "ann@example.org";
        });
        state().session.set(std::make_shared<secrets::Session>(
            secrets::Session{"access-1", "refresh-1", 4'102'444'800, "ann@example.org", "Ann"}));
    }
    void TearDown() override {
        // A microphone readied ahead of time is readied on a thread of its own that reaches the App.
        EXPECT_TRUE(test::eventually([this] {
            state().prepared.take();
            return audio::running_threads() == 0;
        }));
        state().prepared.take();
        test::unset_env("APPDATA");
        std::filesystem::remove_all(dir_);
    }

    dictation::AppState& state() { return app_.state<dictation::AppState>(); }
    dictation::Settings settings() { return state().settings.get(); }
    std::uint64_t saves() { return state().saves.taken; }

    // A patch the command takes.
    commands::AccountView apply(const commands::PreferencesPatch& patch) {
        // value() throws on a refused patch, which fails the test.
        return commands::update_preferences(*engine_, patch).value();
    }

    commands::PreferencesPatch patch(const std::string& json) {
        auto node = base::json::parse(json);
        // EXPECT, since gtest's fatal ASSERT macros work only in functions that return void.
        EXPECT_TRUE(node) << json;
        auto read = commands::read_preferences_patch(*node);
        EXPECT_TRUE(read) << read.error().chain();
        return *read;
    }
    // The body of the next push, or "" when none arrives within `limit`.
    std::string pushed(std::chrono::milliseconds limit = test::EVENT_LIMIT) {
        // Takes one request off the catcher. Proving that nothing comes costs the full limit, so
        // those calls pass a short one.
        auto request = service_.next(limit);
        if (!request) {
            return "";
        }
        EXPECT_EQ(request->method, "PATCH");
        EXPECT_EQ(request->path, "/api/v1/dictation/preferences");
        return request->body;
    }

    test::HttpCatcher service_;
    std::filesystem::path dir_;
    // Declared before app_, which is built from it.
    test::FakeServices fakes_;
    test::HeadlessApp app_{fakes_.services()};
    std::optional<dictation::Engine> engine_;
    int theme_pushes_ = 0;
};

TEST_F(PreferenceCommands, BaseUrlIsTrimmedThenLosesItsTrailingSlashes) {
    struct Case {
        const char* given;
        const char* stored; // nullptr: the old address stays
    };
    // Trimming runs once, before the slashes go: with a slash, a blank and a slash at the end,
    // only the last slash is removed and the blank stays. What is empty after both steps, such as
    // ///, leaves the old address in place, yet the command still saves once.
    const Case cases[] = {
        {"  https://notes.example.org/  ", "https://notes.example.org"},
        {"https://notes.example.org///", "https://notes.example.org"},
        {"https://notes.example.org/ /", "https://notes.example.org/ "},
        {"\u00a0https://notes.example.org\u3000", "https://notes.example.org"},
        {"", nullptr},
        {" \t ", nullptr},
        {"///", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const std::string old = "https://old.example.org";
        state().settings.with([&](dictation::Settings& s) { s.base_url = old; });
        auto before = saves();

        nlohmann::json p = {{"base_url", c.given}};
        auto view = apply(patch(p.dump()));

        const std::string expected = c.stored ? c.stored : old;
        EXPECT_EQ(view.base_url, expected);
        EXPECT_EQ(settings().base_url, expected);
        EXPECT_EQ(saves() - before, 1u);
    }
    EXPECT_EQ(pushed(200ms), ""); // an address alone pushes nothing
}

// The sign-in sends the password there: in clear text only to this computer.
TEST_F(PreferenceCommands, BaseUrlInClearTextOnlyToThisComputer) {
    const std::pair<const char*, bool> cases[] = {
        {"https://notes.example.org", true},
        {"HTTPS://notes.example.org", true},
        {"http://127.0.0.1:8080", true},
        {"http://localhost", true},
        {"http://LocalHost:3000/", true},
        {"http://[::1]:9000", true},
        {"http://notes.example.org", false},
        {"http://127.0.0.2", false},
        {"http://localhost.example.org", false},
        {"http://localhost@notes.example.org", false},
        {"http://[::2]", false},
        {"ftp://notes.example.org", false},
        {"notes.example.org", false},
    };
    for (const auto& [given, accepted] : cases) {
        SCOPED_TRACE(given);
        const std::string old = "https://old.example.org";
        state().settings.with([&](dictation::Settings& s) {
            s.base_url = old;
            s.sounds = true;
        });
        auto before = saves();

        // An accepted address alone pushes nothing, so nothing goes to these addresses.
        nlohmann::json p = {{"base_url", given}};
        // A refused patch can carry a second member, as it does not get as far as a push; sounds
        // then shows whether part of it was applied.
        if (!accepted) {
            p["sounds"] = false;
        }
        auto view = commands::update_preferences(*engine_, patch(p.dump()));

        ASSERT_EQ(view.has_value(), accepted);
        if (accepted) {
            continue;
        }
        EXPECT_EQ(view.error().message(), commands::INSECURE_BASE_URL);
        EXPECT_EQ(settings().base_url, old);
        EXPECT_TRUE(settings().sounds) << "nothing of a refused patch is applied";
        EXPECT_EQ(saves(), before);
    }
}

TEST_F(PreferenceCommands, DoubleTapWindowIsClampedAndPushedAsStored) {
    // The range is 150 to 1200, ends included: 100 is raised, 5000 is lowered.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {100, 150}, {5000, 1200}, {150, 150}, {1200, 1200}};
    for (auto [given, stored] : cases) {
        SCOPED_TRACE(given);
        auto view = apply(patch(fmt::format(R"({{"double_tap_ms": {}}})", given)));
        EXPECT_EQ(view.double_tap_ms, stored);
        EXPECT_EQ(settings().hotkey.double_tap_ms, stored);
        EXPECT_EQ(pushed(), fmt::format(R"({{"preferences":{{"double_tap_ms":{}}}}})", stored));
    }
}

TEST_F(PreferenceCommands, ShortcutIsNormalisedArmedAndPushed) {
    auto before = saves();
    // Modifiers are matched without regard to case, put in a fixed order and kept only if known:
    // super falls away.
    auto view = apply(patch(R"({"hotkey": {"key": "KeyD", "modifiers": ["Shift", "CTRL", "super"]}})"));

    EXPECT_EQ(settings().hotkey.id, "KeyD");
    EXPECT_EQ(settings().hotkey.modifiers, (std::vector<std::string>{"ctrl", "shift"}));
    EXPECT_EQ(view.hotkey.modifiers, (std::vector<std::string>{"ctrl", "shift"}));
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), hotkey::find_key("KeyD")->vk);
    EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), 3u);
    EXPECT_EQ(saves() - before, 1u);
    EXPECT_EQ(pushed(), R"({"preferences":{"hotkey_key":"KeyD","hotkey_modifiers":["ctrl","shift"]}})");

    // A key outside the table is stored as given and armed as Right Ctrl.
    view = apply(patch(R"({"hotkey": {"key": "Escape"}})"));
    EXPECT_EQ(settings().hotkey.id, "Escape");
    EXPECT_TRUE(settings().hotkey.modifiers.empty());
    EXPECT_TRUE(view.hotkey.unavailable);
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), 163u);
    EXPECT_EQ(pushed(), R"({"preferences":{"hotkey_key":"Escape","hotkey_modifiers":[]}})");
}

// A change that cannot be saved would be gone after a restart: it is refused and nothing of it stands,
// in memory, on disk, on the live shortcut or on the account.
TEST_F(PreferenceCommands, ASaveThatFailsRefusesTheChangeAndKeepsEverything) {
    auto item = std::make_shared<test::FakeLoginItem>();
    fakes_.login_item = item;
    app_.provide(fakes_.services());
    // The engine holds services of its own, so the fake login item must be given to both it and
    // the app.
    engine_->services = fakes_.services();
    // Makes the file exist, so that it can be write-protected and its bytes compared.
    dictation::save_settings(state());
    const auto file = dir_ / "Orvane Desktop" / "settings.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Opening the file for writing now fails with error 13. This holds only for a user bound by
    // permission bits, which root is not, and only while a save writes to the file itself:
    // replacing it by a rename asks for rights on the folder instead.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string on_disk = read(file);
    const dictation::Settings before = settings();
    const auto vk = hotkey::HOTKEY_VK.load();

    // One patch touches the stored values, the theme, the login item, the shortcut and the
    // address, so the checks below would notice if one of them were applied and not taken back.
    auto refused = commands::update_preferences(
        *engine_,
        patch(
            R"({"sounds": false, "theme": "light", "double_tap_ms": 900, "start_at_login": true,)"
            R"( "hotkey": {"key": "KeyD", "modifiers": ["ctrl"]}, "base_url": "https://new.example.org"})"));

    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "could not save settings: Permission denied (os error 13)");
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(read(file), on_disk);
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), vk);
    // Left absent or removed again: either way the login item does not outlast the refusal.
    EXPECT_FALSE(item->present);
    EXPECT_EQ(theme_pushes_, 0);
    EXPECT_EQ(pushed(200ms), "");

    // Once the file can be written again, the same change goes through.
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto view = commands::update_preferences(*engine_, patch(R"({"sounds": false})"));
    ASSERT_TRUE(view) << view.error().chain();
    EXPECT_FALSE(settings().sounds);
    EXPECT_NE(read(file), on_disk);
}

TEST_F(PreferenceCommands, PushHoldsExactlyTheGivenMembers) {
    struct Case {
        std::string patch;
        const char* push; // "" when nothing is pushed
    };
    // The address stays out of the push; it names service_ here because the push goes to the
    // address just stored. A null member counts as not given and an unknown one is ignored. State
    // carries over between the cases, which is why light is already set in the third.
    const Case cases[] = {
        {R"({"sounds": false, "base_url": ")" + service_.url() + R"(/"})",
         R"({"preferences":{"sounds":false}})"},
        {R"({"ai_cleanup": false, "save_dictations": false, "theme": "light"})",
         R"({"preferences":{"ai_cleanup":false,"save_dictations":false,"theme":"light"}})"},
        {R"({"theme": "light"})", R"({"preferences":{"theme":"light"}})"}, // unchanged, still pushed
        {R"({"hotkey": null, "sounds": null})", ""},
        {R"({"unrelated": 5})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patch);
        apply(patch(c.patch));
        EXPECT_EQ(pushed(std::string(c.push).empty() ? 200ms : test::EVENT_LIMIT), c.push);
    }
}

TEST_F(PreferenceCommands, OnlyAChangedThemeRethemesTheWindows) {
    // The theme is dark to begin with, so this is no change.
    apply(patch(R"({"theme": "dark"})"));
    EXPECT_EQ(theme_pushes_, 0);
    auto view = apply(patch(R"({"theme": "system"})"));
    EXPECT_EQ(theme_pushes_, 1);
    EXPECT_EQ(view.theme, Theme::System);
    EXPECT_EQ(view.to_json()["theme"], "system");
}

TEST_F(PreferenceCommands, AnswerIsTheAccountAfterTheChange) {
    auto view = apply(patch(R"({"sounds": false})"));
    // The whole text is compared, so it also pins the order of the members and the defaults of
    // settings the patch leaves alone.
    EXPECT_EQ(base::json::dump_compact(view.to_json()),
              fmt::format(R"({{"signed_in":true,"email":"ann@example.org","full_name":"Ann","base_url":"{}",)"
                          R"("onboarding_complete":false,"ai_cleanup":true,"sounds":false,"theme":"dark",)"
                          R"("save_dictations":true,"start_at_login":false,"hotkey":{{"key":"ControlRight",)"
                          R"("modifiers":[],"label":"Right Ctrl","types_text":false,"unavailable":false}},)"
                          R"("double_tap_ms":400,"hold_ms":350}})",
                          service_.url()));
}

// The answer shows the login item's real state, not the one asked for.
TEST_F(PreferenceCommands, StartAtLoginAnswersTheRealState) {
    auto item = std::make_shared<test::FakeLoginItem>();
    fakes_.login_item = item;
    app_.provide(fakes_.services());
    engine_->services = fakes_.services();

    EXPECT_TRUE(apply(patch(R"({"start_at_login": true})")).start_at_login);
    EXPECT_TRUE(item->present);

    // A login item that cannot be removed does not fail the command: apply still gets a view, and
    // both the view and the setting say true, as the item is still there.
    item->fail_disable = true;
    EXPECT_TRUE(apply(patch(R"({"start_at_login": false})")).start_at_login);
    EXPECT_EQ(settings().start_at_login, true);

    item->fail_disable = false;
    EXPECT_FALSE(apply(patch(R"({"start_at_login": false})")).start_at_login);
    EXPECT_EQ(settings().start_at_login, false);
    EXPECT_EQ(pushed(200ms), ""); // the login item stays local
}

TEST_F(PreferenceCommands, FinishOnboardingSavesAndReadiesTheMicrophone) {
    // The second round covers finishing when it is already complete: it still saves once and ends
    // with a readied microphone.
    for (int round = 0; round < 2; ++round) {
        auto before = saves();
        auto view = commands::finish_onboarding(*engine_);
        EXPECT_TRUE(view.onboarding_complete);
        EXPECT_TRUE(settings().onboarding_complete);
        EXPECT_EQ(saves() - before, 1u);
        // The default microphone is readied ahead of the first dictation.
        EXPECT_TRUE(test::eventually([this] {
            // preparing must be down as well, so that the work is over and not just the slot
            // filled; an empty microphone_id stands for the default device.
            auto slot = state().prepared.get();
            return !state().preparing.load() && slot && !slot->microphone_id;
        }));
    }
}

TEST_F(PreferenceCommands, SetTemplateIsAChoiceThatOutranksTheDefault) {
    auto record = std::make_shared<api::Bootstrap>();
    // Shown by bar as long as no template was chosen.
    record->default_note_template_id = 7;
    record->note_templates = {{7, "SOAP \"note\"", std::nullopt}, {8, "Letter", 3}};
    record->note_template_folders = {{3, "Letters", std::nullopt}};
    state().bootstrap.set(record);

    auto view = commands::bar(*engine_);
    EXPECT_EQ(view.note_template_id, 7);
    EXPECT_EQ(
        base::json::dump_compact(view.to_json()),
        R"({"templates":[{"id":7,"name":"SOAP \"note\"","folder_id":null},{"id":8,"name":"Letter",)"
        R"("folder_id":3}],"folders":[{"id":3,"name":"Letters","parent_id":null}],"note_template_id":7,)"
        R"("template_applies":true})");

    auto before = saves();
    // Choosing no template is a choice too: template_chosen tells it from never having chosen, so
    // bar does not fall back to 7.
    commands::set_template(*engine_, std::nullopt);
    EXPECT_EQ(saves() - before, 1u);
    EXPECT_TRUE(settings().template_chosen);
    EXPECT_EQ(commands::bar(*engine_).note_template_id, std::nullopt);
    ASSERT_EQ(app_.events_named("dictation://bar").size(), 1u);
    EXPECT_TRUE(app_.events_named("dictation://bar")[0].payload.is_null());

    commands::set_template(*engine_, 8);
    EXPECT_EQ(commands::bar(*engine_).note_template_id, 8);
}

TEST_F(PreferenceCommands, BarWithoutARecord) {
    EXPECT_EQ(base::json::dump_compact(commands::bar(*engine_).to_json()),
              R"({"templates":[],"folders":[],"note_template_id":null,"template_applies":true})");
}

TEST_F(PreferenceCommands, TemplateAppliesFollowsTheLatchedFlag) {
    struct Case {
        const char* name;
        std::optional<bool> latched; // of the dictation on the air
        bool starting;
        std::optional<bool> pending_latched;
        bool applies;
    };
    // A running dictation decides by its own flag, whatever the pending one says: latched applies,
    // held does not. Without one, the pending flag counts only while a start is on its way, so a
    // leftover false is ignored once starting is down. With nothing to go by, the template
    // applies.
    const Case cases[] = {
        {"nothing", std::nullopt, false, std::nullopt, true},
        {"held dictation", false, false, std::nullopt, false},
        {"latched dictation", true, true, false, true},
        {"latched start on its way", std::nullopt, true, true, true},
        {"held start on its way", std::nullopt, true, false, false},
        {"start without a record", std::nullopt, true, std::nullopt, true},
        {"stale record, no start", std::nullopt, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<dictation::ActiveDictation> active;
        if (c.latched) {
            active = std::make_shared<dictation::ActiveDictation>();
            active->dictation.latched = *c.latched;
        }
        // Null when the case has no dictation, which also clears the one of the case before.
        state().active.set(active);
        state().starting = c.starting;
        state().pending_latched.set(c.pending_latched);
        EXPECT_EQ(commands::bar(*engine_).template_applies, c.applies);
    }
}

} // namespace
