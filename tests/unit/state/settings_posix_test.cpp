// What POSIX permissions, limits and symbolic links do to a save; the system-neutral cases of a target the
// save may not replace are in the platform's replace_file suite.
#include "base/log.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "unit/state/settings_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using dictation::Settings;
using test::DEFAULTS_FILE;
using test::FULL_FILE;
using test::read_file;
using test::SettingsFile;

// Makes the second save fail in a way that works for the current user, then checks that the file
// is unchanged, one message is logged and the new value stays in memory.
TEST_F(SettingsFile, AFailedWriteKeepsTheOldFileWholeAndIsLogged) {
    dictation::AppState state;
    dictation::save_settings(state);
    const std::string before = read_file(file_);
    ASSERT_FALSE(before.empty());
    // root ignores folder permissions: a file size limit of nothing makes the write fail instead.
    rlimit size_limit{};
    ::getrlimit(RLIMIT_FSIZE, &size_limit);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write just returns an error.
    const auto on_too_large = ::signal(SIGXFSZ, SIG_IGN);
    if (::geteuid() == 0) {
        rlimit nothing = size_limit;
        // Only the soft limit drops, so it can be raised again afterwards.
        nothing.rlim_cur = 0;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &nothing), 0);
    } else {
        // Without write permission on the folder, no file can be created or renamed in it.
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
    // Only the start is compared, since the system's reason depends on which way the write failed.
    EXPECT_EQ(lines[0].rfind("could not save settings: ", 0), 0u) << lines[0];
    EXPECT_EQ(state.settings.get().language, "fr-FR"); // memory keeps the change
}

// The folder stays writable, so a rename over the file would succeed; the save must respect the
// file's own permissions.
TEST_F(SettingsFile, AReadOnlyFileFailsTheSaveAndStays) {
    write(FULL_FILE);
    std::filesystem::permissions(file_,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    base::log::Capture capture;
    dictation::AppState state;
    state.settings.set(dictation::load_settings());
    // The file holds false, so a save that got through would change its text.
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
    // A new AppState holds the defaults, which is why the file must equal DEFAULTS_FILE after the
    // save.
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
    // A relative link counts from the folder that holds it: "../dotfiles/orvane.json" in "Orvane
    // Desktop" leads to dotfiles beside that folder.
    const std::vector<Case> cases = {
        {"relative", "../dotfiles/orvane.json", dir_ / "dotfiles" / "orvane.json"},
        {"absolute", dir_ / "elsewhere" / "settings.json", dir_ / "elsewhere" / "settings.json"},
        {"dangling", "../missing.json", dir_ / "missing.json"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(file_.parent_path());
        std::filesystem::create_directories(c.target.parent_path());
        // Removes the previous round's link, not its target; create_symlink fails if the name is
        // taken.
        std::filesystem::remove(file_);
        // The dangling link gets no target, so the save has to create that file.
        if (c.name != "dangling") {
            std::ofstream(c.target, std::ios::binary) << FULL_FILE;
        }
        std::filesystem::create_symlink(c.link, file_);
        dictation::AppState state;
        state.settings.with([](Settings& s) { s.language = "fr-FR"; });
        dictation::save_settings(state);
        // Replacing the link by a plain file would also load correctly, so the link and its target
        // are checked separately.
        EXPECT_TRUE(std::filesystem::is_symlink(file_)) << c.name;
        EXPECT_EQ(std::filesystem::read_symlink(file_), c.link) << c.name;
        EXPECT_EQ(dictation::load_settings().language, "fr-FR") << c.name;
        EXPECT_NE(read_file(c.target).find("\"language\": \"fr-FR\""), std::string::npos) << c.name;
    }
}

} // namespace
