#include "autostart/autostart.hpp"
#include "base/log.hpp"
#include "platform/login_item.hpp"
#include "state/app_state.hpp"
#include "support/fake_login_item.hpp"
#include "support/fake_services.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using spdlog::level::err;
using spdlog::level::warn;

const char* const TARGET = "orvane_desktop_lib::autostart";

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// XDG_CONFIG_HOME points at a folder of the test's own: it holds the settings file and the autostart
// folder.
class StartAtLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("orvane-autostart-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::unsetenv("APPDATA");
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        settings_file_ = dir_ / "Orvane Desktop" / "settings.json";
        entry_file_ = dir_ / "autostart" / "ai.orvane.desktop.desktop";
        app_.manage(std::make_shared<dictation::AppState>());
        engine_.emplace(test::make_engine(app_, state()));
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir_);
    }

    dictation::AppState& state() { return app_.state<dictation::AppState>(); }
    void set_setting(std::optional<bool> value) {
        state().settings.with([&](dictation::Settings& s) { s.start_at_login = value; });
    }
    std::optional<bool> setting() {
        return state().settings.with([](const dictation::Settings& s) { return s.start_at_login; });
    }
    // The start_at_login line of the settings file, or "" when no file was written.
    std::string saved_setting() {
        if (!std::filesystem::exists(settings_file_)) {
            return "";
        }
        auto text = read_file(settings_file_);
        auto at = text.find("\"start_at_login\": ");
        return text.substr(at + 18, text.find_first_of(",\n", at) - at - 18);
    }
    void use_xdg(const std::filesystem::path& executable = "/usr/bin/orvane-desktop") {
        auto item = platform::make_login_item({"Orvane", executable, {"--background"}});
        ASSERT_TRUE(item) << item.error().chain();
        use(std::move(*item));
    }
    test::FakeLoginItem& use_fake() {
        auto fake = std::make_shared<test::FakeLoginItem>();
        use(fake);
        return *fake;
    }
    void use(std::shared_ptr<platform::LoginItem> item) {
        fakes_.login_item = std::move(item);
        app_.provide(fakes_.services());
        engine_.emplace(test::make_engine(app_, state()));
    }
    void write_entry(const std::string& text) {
        std::filesystem::create_directories(entry_file_.parent_path());
        std::ofstream(entry_file_, std::ios::binary) << text;
    }

    std::filesystem::path dir_;
    std::filesystem::path settings_file_;
    std::filesystem::path entry_file_;
    test::FakeServices fakes_;
    test::HeadlessApp app_{fakes_.services()};
    std::optional<dictation::Engine> engine_;
    base::log::Capture logs_;
};

enum class Entry { Absent, Enabled, SwitchedOff, Untouched };

struct SyncCase {
    const char* name;
    std::optional<bool> setting;
    Entry entry;
    std::optional<bool> setting_after;
    const char* saved; // the file's value, "" when nothing was written
    Entry entry_after;
};

const char* const OLD_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Orvane\nExec=/old/place/orvane --background\n";
const char* const SWITCHED_OFF_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Orvane\n"
    "Exec=/old/place/orvane --background\nX-GNOME-Autostart-enabled=false\n";
const char* const NEW_ENTRY = "[Desktop Entry]\nType=Application\nName=Orvane\n"
                              "Exec=/usr/bin/orvane-desktop --background\nTerminal=false\n";

TEST_F(StartAtLogin, SyncTable) {
    const SyncCase cases[] = {
        {"unset, absent", std::nullopt, Entry::Absent, true, "true", Entry::Enabled},
        {"unset, enabled", std::nullopt, Entry::Enabled, true, "true", Entry::Enabled},
        {"unset, switched off", std::nullopt, Entry::SwitchedOff, true, "true", Entry::Enabled},
        {"false, absent", false, Entry::Absent, false, "", Entry::Absent},
        {"false, enabled", false, Entry::Enabled, true, "true", Entry::Untouched},
        {"false, switched off", false, Entry::SwitchedOff, false, "", Entry::SwitchedOff},
        {"true, absent", true, Entry::Absent, false, "false", Entry::Absent},
        {"true, enabled", true, Entry::Enabled, true, "", Entry::Enabled},
        {"true, switched off", true, Entry::SwitchedOff, false, "false", Entry::SwitchedOff},
    };
    use_xdg();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(settings_file_);
        std::filesystem::remove(entry_file_);
        if (c.entry == Entry::Enabled) {
            write_entry(OLD_ENTRY);
        } else if (c.entry == Entry::SwitchedOff) {
            write_entry(SWITCHED_OFF_ENTRY);
        }
        set_setting(c.setting);

        autostart::sync(*engine_);

        EXPECT_EQ(setting(), c.setting_after);
        EXPECT_EQ(saved_setting(), c.saved);
        switch (c.entry_after) {
        case Entry::Absent:
            EXPECT_FALSE(std::filesystem::exists(entry_file_));
            break;
        case Entry::Enabled:
            // Registered anew: the entry names the executable that runs now.
            EXPECT_EQ(read_file(entry_file_), NEW_ENTRY);
            break;
        case Entry::SwitchedOff:
            EXPECT_EQ(read_file(entry_file_), SWITCHED_OFF_ENTRY);
            break;
        case Entry::Untouched:
            EXPECT_EQ(read_file(entry_file_), OLD_ENTRY);
            break;
        }
    }
}

TEST_F(StartAtLogin, HiddenEntryCountsAsSwitchedOff) {
    use_xdg();
    write_entry("[Desktop Entry]\nExec=/usr/bin/orvane-desktop --background\nHidden=true\n");
    EXPECT_FALSE(autostart::is_enabled(*engine_));
    // A key of another group does not switch the entry off.
    write_entry("[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n");
    EXPECT_TRUE(autostart::is_enabled(*engine_));
}

TEST_F(StartAtLogin, FirstLaunchWhoseRegistrationIsRefusedStaysUnset) {
    auto& fake = use_fake();
    fake.fail_enable = true;

    autostart::sync(*engine_);

    EXPECT_EQ(setting(), std::nullopt);
    EXPECT_EQ(saved_setting(), "null"); // the false that set_enabled stored is put back
    EXPECT_TRUE(logs_.contains(err, TARGET, "could not register the Orvane login item: access denied"));
    EXPECT_EQ(fake.enables, 1);
}

TEST_F(StartAtLogin, RemovalThatFailsStoresTheRealState) {
    auto& fake = use_fake();
    fake.present = true;
    fake.fail_disable = true;
    set_setting(false);

    EXPECT_TRUE(autostart::set_enabled(*engine_, false));

    EXPECT_EQ(setting(), true);
    EXPECT_EQ(saved_setting(), "true");
    EXPECT_TRUE(logs_.contains(err, TARGET, "could not remove the Orvane login item: access denied"));
}

TEST_F(StartAtLogin, EnablingAnItemTheUserSwitchedOffApprovesItAgain) {
    use_xdg();
    write_entry(SWITCHED_OFF_ENTRY);
    set_setting(false);

    EXPECT_TRUE(autostart::set_enabled(*engine_, true));

    EXPECT_EQ(read_file(entry_file_), NEW_ENTRY);
    EXPECT_EQ(saved_setting(), "true");
}

TEST_F(StartAtLogin, FailedQueryIsLoggedOnceBySyncAndReadsFalse) {
    auto& fake = use_fake();
    fake.fail_query = true;
    set_setting(true);

    autostart::sync(*engine_);

    EXPECT_EQ(setting(), false);
    auto lines = logs_.messages(TARGET);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "could not read whether Orvane starts at login: the key cannot be read"),
              1);
}

TEST_F(StartAtLogin, WithoutTheFacilityNothingChanges) {
    set_setting(true);

    autostart::sync(*engine_);
    EXPECT_FALSE(autostart::set_enabled(*engine_, false));
    EXPECT_FALSE(autostart::is_enabled(*engine_));

    EXPECT_EQ(setting(), true);
    EXPECT_EQ(saved_setting(), "");
    EXPECT_TRUE(logs_.contains(warn, TARGET, "start at login is not available on this machine"));
    EXPECT_TRUE(logs_.contains(err, TARGET, "start at login is not available on this machine"));
}

struct ExecCase {
    const char* executable;
    const char* exec_line;
};

// The entry's command keeps odd paths whole: quoted, with the format's escapes, so no part of the path
// reads as a field code, a second argument or a shell word.
TEST_F(StartAtLogin, ExecLineEscapesThePath) {
    const ExecCase cases[] = {
        {"/usr/bin/orvane-desktop", "Exec=/usr/bin/orvane-desktop --background"},
        {"/opt/My Apps/orvane", "Exec=\"/opt/My Apps/orvane\" --background"},
        {"/opt/100%/orvane", "Exec=/opt/100%%/orvane --background"},
        {"/opt/a %f b/orvane", "Exec=\"/opt/a %%f b/orvane\" --background"},
        {"/opt/say \"hi\"/orvane", "Exec=\"/opt/say \\\\\"hi\\\\\"/orvane\" --background"},
        {"/opt/back\\slash/orvane", "Exec=\"/opt/back\\\\\\\\slash/orvane\" --background"},
        {"/opt/$HOME/`x`/orvane", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/orvane\" --background"},
        {"/opt/line\nbreak/orvane", "Exec=\"/opt/line\\nbreak/orvane\" --background"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executable);
        use_xdg(c.executable);
        ASSERT_TRUE(autostart::set_enabled(*engine_, true));
        auto text = read_file(entry_file_);
        auto at = text.find("Exec=");
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at), c.exec_line);
    }
}

} // namespace
