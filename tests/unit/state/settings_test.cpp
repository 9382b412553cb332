#include "base/log.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "support/hostile_inputs.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace {

using dictation::Settings;

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points APPDATA at a folder of the test's own.
class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("orvane-settings-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("APPDATA", dir_.c_str(), 1);
        file_ = dir_ / "Orvane Desktop" / "settings.json";
    }
    void TearDown() override {
        std::filesystem::permissions(dir_ / "Orvane Desktop", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove_all(dir_);
        ::unsetenv("APPDATA");
    }
    void write(const std::string& text) {
        std::filesystem::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

const char* const DEFAULTS_FILE = R"({
  "base_url": "https://app.orvane.ai",
  "note_template_id": null,
  "template_chosen": false,
  "language": "",
  "hotkey": {
    "id": "ControlRight",
    "modifiers": [],
    "double_tap_ms": 400
  },
  "onboarding_complete": false,
  "account_email": null,
  "ai_cleanup": true,
  "sounds": true,
  "theme": "dark",
  "microphone": null,
  "save_dictations": true,
  "start_at_login": null,
  "dismissed_update": null
})";

const char* const FULL_FILE = R"({
  "base_url": "https://notes.example.org",
  "note_template_id": -9223372036854775808,
  "template_chosen": true,
  "language": "de-DE",
  "hotkey": {
    "id": "F9",
    "modifiers": [
      "ctrl",
      "shift"
    ],
    "double_tap_ms": 18446744073709551615
  },
  "onboarding_complete": true,
  "account_email": "dr.müller@example.org",
  "ai_cleanup": false,
  "sounds": false,
  "theme": "system",
  "microphone": {
    "id": "alsa_input.usb-\"Mic\"",
    "name": "Desk Mic ✓"
  },
  "save_dictations": false,
  "start_at_login": true,
  "dismissed_update": "0.2.0"
})";

TEST_F(SettingsFile, DefaultsAndAFullFileRoundTripByteForByte) {
    EXPECT_EQ(dictation::render_settings(Settings::defaults()), DEFAULTS_FILE);
    write(FULL_FILE);
    const Settings s = dictation::load_settings();
    EXPECT_EQ(s.base_url, "https://notes.example.org");
    EXPECT_EQ(s.note_template_id, INT64_MIN);
    EXPECT_EQ(s.hotkey.double_tap_ms, UINT64_MAX);
    EXPECT_EQ(s.theme, dictation::Theme::System);
    ASSERT_TRUE(s.microphone);
    EXPECT_EQ(s.microphone->name, "Desk Mic ✓");
    ASSERT_TRUE(dictation::write_settings(s));
    EXPECT_EQ(read_file(file_), FULL_FILE);
}

TEST_F(SettingsFile, UnreadableFilesGiveTheDefaultsAsAWhole) {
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
             s.theme = dictation::Theme::Light;
             s.start_at_login = false;
         }},
        {R"(["https://x.test", 5, true])",
         [](Settings& s) {
             s.base_url = "https://x.test";
             s.note_template_id = 5;
             s.template_chosen = true;
         }},
        {R"({"hotkey": ["KeyQ", ["alt"], 250]})",
         [](Settings& s) {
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
        Settings expected = Settings::defaults();
        c.expect(expected);
        EXPECT_EQ(dictation::load_settings(), expected) << c.text;
    }
}

TEST_F(SettingsFile, OlderShortcutFormIsMigrated) {
    struct Case {
        std::string hotkey;
        std::string id;
    };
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
    EXPECT_FALSE(std::filesystem::exists(file_));
    dictation::AppState state;
    state.settings.with([](Settings& s) { s.sounds = false; });
    dictation::save_settings(state);
    Settings expected = Settings::defaults();
    expected.sounds = false;
    EXPECT_EQ(dictation::load_settings(), expected);
    EXPECT_EQ(read_file(file_).find('\n', read_file(file_).size() - 1),
              std::string::npos); // no final line break
}

TEST_F(SettingsFile, AFailedWriteKeepsTheOldFileWholeAndIsLogged) {
    dictation::AppState state;
    dictation::save_settings(state);
    const std::string before = read_file(file_);
    ASSERT_FALSE(before.empty());
    // root ignores folder permissions: a file size limit of nothing makes the write fail instead.
    rlimit size_limit{};
    ::getrlimit(RLIMIT_FSIZE, &size_limit);
    const auto on_too_large = ::signal(SIGXFSZ, SIG_IGN);
    if (::geteuid() == 0) {
        rlimit nothing = size_limit;
        nothing.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &nothing), 0);
    } else {
        std::filesystem::permissions(file_.parent_path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    base::log::Capture capture;
    state.settings.with([](Settings& s) { s.language = "fr-FR"; });
    dictation::save_settings(state);
    ::setrlimit(RLIMIT_FSIZE, &size_limit);
    ::signal(SIGXFSZ, on_too_large);
    EXPECT_EQ(read_file(file_), before);
    const auto lines = capture.messages("orvane_desktop_lib::dictation");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("could not save settings: ", 0), 0u) << lines[0];
    EXPECT_EQ(state.settings.get().language, "fr-FR"); // memory keeps the change
}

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
        write(c.text);
        EXPECT_EQ(dictation::load_settings(), Settings::defaults()) << c.name;
        base::log::Capture capture;
        dictation::AppState state;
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

TEST_F(SettingsFile, AMissingFileLeavesNothingBeside) {
    dictation::AppState state;
    dictation::save_settings(state);
    EXPECT_FALSE(std::filesystem::exists(file_.string() + ".unreadable"));
}

TEST_F(SettingsFile, AReadOnlyFileFailsTheSaveAndStays) {
    write(FULL_FILE);
    std::filesystem::permissions(file_,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    base::log::Capture capture;
    dictation::AppState state;
    state.settings.set(dictation::load_settings());
    state.settings.with([](Settings& s) { s.sounds = true; });
    dictation::save_settings(state);
    EXPECT_EQ(read_file(file_), FULL_FILE);
    EXPECT_EQ(std::filesystem::status(file_).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    EXPECT_TRUE(capture.contains(spdlog::level::err, "orvane_desktop_lib::dictation",
                                 "could not save settings: Permission denied (os error 13)"));
}

TEST_F(SettingsFile, ASaveKeepsTheFilesPermissions) {
    write(FULL_FILE);
    const auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    std::filesystem::permissions(file_, owner_only);
    dictation::AppState state;
    dictation::save_settings(state);
    EXPECT_EQ(read_file(file_), DEFAULTS_FILE);
    EXPECT_EQ(std::filesystem::status(file_).permissions(), owner_only);
}

TEST_F(SettingsFile, ASymbolicLinkIsWrittenThroughToItsTarget) {
    struct Case {
        std::string name;
        std::filesystem::path link; // as stored in the link
        std::filesystem::path target;
    };
    const std::vector<Case> cases = {
        {"relative", "../dotfiles/orvane.json", dir_ / "dotfiles" / "orvane.json"},
        {"absolute", dir_ / "elsewhere" / "settings.json", dir_ / "elsewhere" / "settings.json"},
        {"dangling", "../missing.json", dir_ / "missing.json"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(file_.parent_path());
        std::filesystem::create_directories(c.target.parent_path());
        std::filesystem::remove(file_);
        if (c.name != "dangling") {
            std::ofstream(c.target, std::ios::binary) << FULL_FILE;
        }
        std::filesystem::create_symlink(c.link, file_);
        dictation::AppState state;
        state.settings.with([](Settings& s) { s.language = "fr-FR"; });
        dictation::save_settings(state);
        EXPECT_TRUE(std::filesystem::is_symlink(file_)) << c.name;
        EXPECT_EQ(std::filesystem::read_symlink(file_), c.link) << c.name;
        EXPECT_EQ(dictation::load_settings().language, "fr-FR") << c.name;
        EXPECT_NE(read_file(c.target).find("\"language\": \"fr-FR\""), std::string::npos) << c.name;
    }
}

TEST_F(SettingsFile, ConcurrentSavesLeaveTheNewestSettings) {
    dictation::AppState state;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&state, t] {
            for (int i = 0; i < 25; ++i) {
                state.settings.with([&](Settings& s) { s.language = fmt::format("{}-{}", t, i); });
                dictation::save_settings(state);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(dictation::load_settings().language, state.settings.get().language);
    for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path())) {
        EXPECT_EQ(entry.path().filename(), "settings.json"); // no temporary file left behind
    }
}

TEST(SettingsPath, FollowsAppDataThenXdgThenHome) {
    const auto tmp = std::filesystem::temp_directory_path() / "orvane-settings-path";
    std::filesystem::remove_all(tmp);
    ::unsetenv("APPDATA");
    ::setenv("XDG_CONFIG_HOME", (tmp / "xdg").c_str(), 1);
    EXPECT_EQ(dictation::settings_path(), tmp / "xdg" / "Orvane Desktop" / "settings.json");
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "xdg" / "Orvane Desktop"));
    ::unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    EXPECT_EQ(dictation::settings_path(), tmp / "home" / ".config" / "Orvane Desktop" / "settings.json");
    // A folder that cannot be made: nothing, and saves do nothing.
    std::filesystem::create_directories(tmp);
    std::ofstream(tmp / "file") << "x";
    ::setenv("APPDATA", (tmp / "file").c_str(), 1);
    EXPECT_FALSE(dictation::settings_path());
    EXPECT_TRUE(dictation::write_settings(Settings::defaults()));
    ::unsetenv("APPDATA");
    ::setenv("HOME", saved_home.c_str(), 1);
    std::filesystem::remove_all(tmp);
}

} // namespace
