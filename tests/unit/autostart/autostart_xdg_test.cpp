// Start at login through the desktop's autostart folder.
#include "autostart/autostart.hpp"
#include "unit/autostart/autostart_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using test::read_file;
using test::StartAtLogin;

// As a starting state, Enabled means OLD_ENTRY is on disk; as an expected one it means the file
// was rewritten to NEW_ENTRY. Untouched is used only as an outcome: the file still holds OLD_ENTRY
// byte for byte.
enum class Entry { Absent, Enabled, SwitchedOff, Untouched };

struct SyncCase {
    const char* name;
    std::optional<bool> setting;
    Entry entry;
    std::optional<bool> setting_after;
    const char* saved; // the file's value, "" when nothing was written
    Entry entry_after;
};

// The path differs from the running executable's, so a rewritten entry can be told from one that
// was left alone.
const char* const OLD_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Orvane\nExec=/old/place/orvane --background\n";
const char* const SWITCHED_OFF_ENTRY =
    "[Desktop Entry]\nType=Application\nName=Orvane\n"
    "Exec=/old/place/orvane --background\nX-GNOME-Autostart-enabled=false\n";
const char* const NEW_ENTRY = "[Desktop Entry]\nType=Application\nName=Orvane\n"
                              "Exec=/usr/bin/orvane-desktop --background\nTerminal=false\n";

TEST_F(StartAtLogin, SyncTable) {
    // With no setting yet, sync registers the program even over a switched-off entry. Once a
    // setting exists, the entry on disk wins: false with an enabled entry becomes true and leaves
    // the file as it is, true with an absent entry becomes false and creates nothing. From then on
    // only a disagreement is saved, so true with an enabled entry refreshes the file but writes no
    // setting.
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
        // Each case starts without files, so a value found on disk afterwards was written by this
        // sync. Removing a path that does not exist is no error.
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
    // The command is the current one, so only the Hidden key can make is_enabled answer false.
    write_entry("[Desktop Entry]\nExec=/usr/bin/orvane-desktop --background\nHidden=true\n");
    EXPECT_FALSE(autostart::is_enabled(*engine_));
    // A key of another group does not switch the entry off.
    write_entry("[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n");
    EXPECT_TRUE(autostart::is_enabled(*engine_));
}

TEST_F(StartAtLogin, EnablingAnItemTheUserSwitchedOffApprovesItAgain) {
    use_xdg();
    write_entry(SWITCHED_OFF_ENTRY);
    set_setting(false);

    EXPECT_TRUE(autostart::set_enabled(*engine_, true));

    // The whole file is replaced, which is how the X-GNOME-Autostart-enabled=false line goes away.
    EXPECT_EQ(read_file(entry_file_), NEW_ENTRY);
    EXPECT_EQ(saved_setting(), "true");
}

struct ExecCase {
    const char* executable;
    const char* exec_line;
};

// The entry's command keeps odd paths whole: quoted, with the format's escapes, so no part of the path
// reads as a field code, a second argument or a shell word.
TEST_F(StartAtLogin, ExecLineEscapesThePath) {
    // Two escapes stack up: quoting puts one backslash before a quote, dollar sign, backtick or
    // backslash, then the string format doubles each backslash. A quote in the path thus becomes
    // two backslashes and a quote in the file, and one backslash becomes four. A percent sign is
    // doubled but does not call for quotes by itself; a space or line break does.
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
        // Cuts from Exec= up to, but not including, the line feed, so the whole line is compared.
        auto at = text.find("Exec=");
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at), c.exec_line);
    }
}

} // namespace
