/*
 * Checks how settings become JSON text and back, and where the file lives. Most tests put a text
 * in the fixture's file, load it and compare the whole result with the defaults or with defaults
 * changed in a few fields. Others save through an AppState and read the file back, including after
 * an unreadable file and from several threads at once. The path tests stand outside the fixture
 * and set the environment variables themselves.
 */
#include "base/log.hpp"
#include "base/path_text.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "support/environment.hpp"
#include "support/hostile_inputs.hpp"
#include "unit/state/settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using dictation::Settings;
using test::DEFAULTS_FILE;
using test::FULL_FILE;
using test::read_file;
using test::SettingsFile;

TEST_F(SettingsFile, DefaultsAndAFullFileRoundTripByteForByte) {
    EXPECT_EQ(dictation::render_settings(Settings::defaults()), DEFAULTS_FILE);
    write(FULL_FILE);
    const Settings s = dictation::load_settings();
    EXPECT_EQ(s.base_url, "https://notes.example.org");
    // Both integer limits must survive exactly; read as a double, they would lose their last
    // digits.
    EXPECT_EQ(s.note_template_id, INT64_MIN);
    EXPECT_EQ(s.hotkey.double_tap_ms, UINT64_MAX);
    EXPECT_EQ(s.theme, dictation::Theme::System);
    ASSERT_TRUE(s.microphone);
    EXPECT_EQ(s.microphone->name, "Desk Mic ✓");
    ASSERT_TRUE(dictation::write_settings(s));
    EXPECT_EQ(read_file(file_), FULL_FILE);
}

// One bad value discards the entire file. Most texts set sounds to false, against a default of
// true, so a reader that kept the good part would be caught.
TEST_F(SettingsFile, UnreadableFilesGiveTheDefaultsAsAWhole) {
    // The texts cover a byte order mark, trailing text, known keys given twice at each level,
    // wrong types, invalid UTF-8 and numbers just out of range: 9223372036854775808 is one above
    // the signed 64-bit maximum, and 4294967296 one above the unsigned 32-bit one. The long array
    // has 15 values for 14 fields.
    const std::vector<std::string> bad = {
        "",
        "  \n\t ",
        "\xEF\xBB\xBF{\"sounds\": false}",
        "{\"sounds\": false} x",
        "{\"sounds\": false, \"sounds\": true}",
        "{\"sounds\": false, \"hotkey\": {\"id\": \"F9\", \"id\": \"F10\"}}",
        "{\"sounds\": false, \"microphone\": {\"id\": \"a\", \"name\": \"b\", \"name\": \"c\"}}",
        "{\"sounds\": false, \"theme\": \"blue\"}",
        "{\"sounds\": false, \"note_template_id\": 1.5}",
        "{\"sounds\": false, \"note_template_id\": 9223372036854775808}",
        "{\"sounds\": false, \"hotkey\": null}",
        "{\"sounds\": false, \"hotkey\": {\"code\": 4294967296}}",
        "{\"sounds\": false, \"hotkey\": {\"double_tap_ms\": -1}}",
        "{\"sounds\": false, \"hotkey\": {\"key\": \"caps\"}}",
        "{\"sounds\": false, \"microphone\": {\"id\": \"a\"}}",
        "{\"sounds\": false, \"microphone\": [\"a\"]}",
        "{\"sounds\": false, \"language\": null}",
        "{\"sounds\": \"false\"}",
        "[\"a\",null,false,\"\",{},false,null,true,true,\"dark\",null,true,null,null,\"extra\"]",
        "{\"sounds\": false, \"account_email\": \"\xff\"}",
        "[1, 2",
    };
    for (const auto& text : bad) {
        write(text);
        EXPECT_EQ(dictation::load_settings(), Settings::defaults()) << text;
    }
}

// Missing keys keep their defaults, and unknown keys are skipped even when they appear twice.
// Objects may also come as arrays, filled in field order.
TEST_F(SettingsFile, ReadingRulesThatKeepValues) {
    struct Case {
        std::string text;
        std::function<void(Settings&)> expect; // applied to the defaults
    };
    const std::vector<Case> cases = {
        {R"({"sounds": false})", [](Settings& s) { s.sounds = false; }},
        {R"({"sounds": false, "unknown": [1, {"x": 2}], "unknown": 3})",
         [](Settings& s) { s.sounds = false; }},
        {R"({"theme": {"light": null}, "start_at_login": false})",
         [](Settings& s) {
             // A theme may be a plain string or an object with the name as its key and null as its
             // value.
             s.theme = dictation::Theme::Light;
             s.start_at_login = false;
         }},
        {R"(["https://x.test", 5, true])",
         [](Settings& s) {
             // Three values fill the first three fields in file order, and the rest keep their
             // defaults. The 15-value array above shows that only too many are refused.
             s.base_url = "https://x.test";
             s.note_template_id = 5;
             s.template_chosen = true;
         }},
        {R"({"hotkey": ["KeyQ", ["alt"], 250]})",
         [](Settings& s) {
             // The order inside the shortcut is id, modifiers, then double_tap_ms.
             s.hotkey.id = "KeyQ";
             s.hotkey.modifiers = {"alt"};
             s.hotkey.double_tap_ms = 250;
         }},
        {R"({"hotkey": {"id": "F2", "extra": 1}, "microphone": ["id-1", "Name"]})",
         [](Settings& s) {
             s.hotkey.id = "F2";
             s.microphone = dictation::Microphone{"id-1", "Name"};
         }},
        {R"({"note_template_id": null, "account_email": null, "dismissed_update": "1.0"})",
         [](Settings& s) { s.dismissed_update = "1.0"; }},
    };
    for (const auto& c : cases) {
        write(c.text);
        // The whole struct is compared, so a field changed by mistake fails the case too.
        Settings expected = Settings::defaults();
        c.expect(expected);
        EXPECT_EQ(dictation::load_settings(), expected) << c.text;
    }
}

// Older files name the shortcut key by code or key instead of id. Loading turns these into an id
// and clears both.
TEST_F(SettingsFile, OlderShortcutFormIsMigrated) {
    struct Case {
        std::string hotkey;
        std::string id;
    };
    // The cases fix the precedence: a non-empty id wins, then a known code, then key. So code 120
    // beats left_ctrl and gives F9, while code 0 gives way to it. Anything unknown, and an empty
    // id, falls back to ControlRight, the default.
    const std::vector<Case> cases = {
        {R"({"code": 164})", "AltLeft"},
        {R"({"key": "right_alt"})", "AltRight"},
        {R"({"key": "left_ctrl", "code": 0})", "ControlLeft"},
        {R"({"key": {"right_shift": null}})", "ShiftRight"},
        {R"({"key": "fn"})", "ControlRight"},
        {R"({"code": 7})", "ControlRight"},
        {R"({"code": 120, "key": "left_ctrl"})", "F9"},
        {R"({"id": ""})", "ControlRight"},
        {R"({"id": "KeyB", "code": 65})", "KeyB"},
    };
    for (const auto& c : cases) {
        write(R"({"hotkey": )" + c.hotkey + "}");
        const Settings s = dictation::load_settings();
        EXPECT_EQ(s.hotkey.id, c.id) << c.hotkey;
        EXPECT_FALSE(s.hotkey.code);
        EXPECT_FALSE(s.hotkey.key);
    }
    // Modifiers carry over with the migrated key, and the missing double_tap_ms is written with
    // its default of 400. The old code field must be gone after one load and save.
    write(R"({"hotkey": {"code": 164, "modifiers": ["ctrl"]}})");
    ASSERT_TRUE(dictation::write_settings(dictation::load_settings()));
    const std::string text = read_file(file_);
    EXPECT_NE(
        text.find("\"hotkey\": {\n    \"id\": \"AltLeft\",\n    \"modifiers\": [\n      \"ctrl\"\n    ],\n"
                  "    \"double_tap_ms\": 400\n  },"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("code"), std::string::npos);
}

TEST_F(SettingsFile, NoFileAtFirstStartThenAllKeysAtTheFirstSave) {
    EXPECT_EQ(dictation::load_settings(), Settings::defaults());
    // Loading must not create the file; only a save does.
    EXPECT_FALSE(std::filesystem::exists(file_));
    dictation::AppState state;
    state.settings.with([](Settings& s) { s.sounds = false; });
    dictation::save_settings(state);
    Settings expected = Settings::defaults();
    expected.sounds = false;
    EXPECT_EQ(dictation::load_settings(), expected);
    // The search starts at the last character, so it finds a line break only if the text ends in
    // one.
    EXPECT_EQ(read_file(file_).find('\n', read_file(file_).size() - 1),
              std::string::npos); // no final line break
}

// Loading gives defaults for such a file, and the next save would overwrite what the user had. The
// save therefore first keeps the old content under a name ending in .unreadable and logs where it
// is.
TEST_F(SettingsFile, AFileThatCannotBeReadIsKeptBesideBeforeTheFirstSave) {
    struct Case {
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"broken", "{\"account_email\": \"ann@example.com\", \"sounds\": fals"},
        {"not UTF-8", "{\"account_email\": \"\xff\"}"},
        // 1.2 MB of nested arrays and a 10 MB file: once a crash and minutes of reading at every start.
        {"nested", hostile::nested_arrays(600'000)},
        {"10 MB", hostile::small_values(10'000'000, "language")},
    };
    const auto aside = file_.string() + ".unreadable";
    for (const auto& c : cases) {
        // Each round puts a new broken file over the good one saved in the round before, so the
        // kept copy must be replaced each time.
        write(c.text);
        EXPECT_EQ(dictation::load_settings(), Settings::defaults()) << c.name;
        // The capture starts after the load, so the single line expected below comes from the
        // save.
        base::log::Capture capture;
        dictation::AppState state;
        // With the default of true changed to false, the load below shows that the new file was
        // really read and not replaced by defaults.
        state.settings.with([](Settings& s) { s.sounds = false; });
        dictation::save_settings(state);
        EXPECT_EQ(read_file(aside), c.text) << c.name << ": the newest unreadable file is kept";
        EXPECT_FALSE(dictation::load_settings().sounds) << c.name;
        const auto lines = capture.messages("orvane_desktop_lib::dictation");
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find("it is kept as " + aside), std::string::npos) << lines[0];
        // The next save replaces a file it can read: nothing more is kept.
        capture.clear();
        dictation::save_settings(state);
        EXPECT_EQ(read_file(aside), c.text) << c.name;
        EXPECT_TRUE(capture.messages("orvane_desktop_lib::dictation").empty()) << c.name;
    }
}

// With no earlier file there is nothing to keep, so the first save must not create a copy.
TEST_F(SettingsFile, AMissingFileLeavesNothingBeside) {
    dictation::AppState state;
    dictation::save_settings(state);
    EXPECT_FALSE(std::filesystem::exists(file_.string() + ".unreadable"));
}

// Eight threads make 25 changes each, 200 saves in all. Change and save are separate steps, so
// another thread may come between them. What must hold is that no save writes an older state over
// a newer one, so the file ends equal to memory.
TEST_F(SettingsFile, ConcurrentSavesLeaveTheNewestSettings) {
    dictation::AppState state;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&state, t] {
            for (int i = 0; i < 25; ++i) {
                // Each value is used once, "3-17" for instance, so a stale file cannot match by
                // chance.
                state.settings.with([&](Settings& s) { s.language = fmt::format("{}-{}", t, i); });
                dictation::save_settings(state);
            }
        });
    }
    // The threads use the state by reference and must be finished before it is compared or
    // destroyed.
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(dictation::load_settings().language, state.settings.get().language);
    for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "settings.json"); // no temporary file left behind
    }
}

TEST(SettingsPath, FollowsAppDataThenXdgThenHome) {
    const auto tmp = test::test_folder("orvane-settings-path");
    std::filesystem::remove_all(tmp);
    // APPDATA comes first in the order, so it has to be unset before the other two can show.
    test::unset_env("APPDATA");
    test::set_env("XDG_CONFIG_HOME", (tmp / "xdg").string());
    EXPECT_EQ(dictation::settings_path(), tmp / "xdg" / "Orvane Desktop" / "settings.json");
    // Asking for the path also creates the folder, though not the file.
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "xdg" / "Orvane Desktop"));
    test::unset_env("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Copied, because the pointer from getenv may no longer be valid once HOME is set.
    const std::string saved_home = home ? home : "";
    test::set_env("HOME", (tmp / "home").string());
    EXPECT_EQ(dictation::settings_path(), tmp / "home" / ".config" / "Orvane Desktop" / "settings.json");
    // A folder that cannot be made: nothing, and saves do nothing.
    std::filesystem::create_directories(tmp);
    // A plain file stands where a folder is needed, so "Orvane Desktop" cannot be created under
    // it.
    std::ofstream(tmp / "file") << "x";
    test::set_env("APPDATA", (tmp / "file").string());
    EXPECT_FALSE(dictation::settings_path());
    // Without a path the write reports success and not an error.
    EXPECT_TRUE(dictation::write_settings(Settings::defaults()));
    test::unset_env("APPDATA");
    test::set_env("HOME", saved_home);
    std::filesystem::remove_all(tmp);
}

// The folder name is built from UTF-8 bytes and given to the environment as UTF-8 again. On
// Windows, path.string() converts through the ANSI code page and may lose characters, so both
// directions use the base helpers. The process id keeps runs at the same time apart.
TEST(SettingsPath, AFolderNameOutsideTheAnsiCodePageIsKept) {
    const auto tmp =
        std::filesystem::temp_directory_path() /
        base::utf8_path("orvane-settings-\xE4\xB8\xAD-Jos\xC3\xA9-" + std::to_string(test::process_id()));
    test::set_env("APPDATA", base::utf8_text(tmp));
    EXPECT_EQ(dictation::settings_path(), tmp / "Orvane Desktop" / "settings.json");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "Orvane Desktop"));
    test::unset_env("APPDATA");
    std::filesystem::remove_all(tmp);
}

} // namespace
