// The system's login item, for real: the autostart folder of a configuration folder of the test's own
// on Linux, the user's Run key on Windows. What the system will start at login is read back the way the
// system reads it.
#include "platform/login_item.hpp"
#include "unit/platform/os_side.hpp"

#include <gmock/gmock.h>

#include <filesystem>

namespace {

using testing::ElementsAre;

struct ItemCase {
    const char* name;
    std::filesystem::path executable;
};

TEST(LoginItem, EnabledStartsTheExecutableWithItsArgumentsUntilDisabled) {
    const auto folder = std::filesystem::temp_directory_path() / "Orvane Desktop tests";
    const ItemCase cases[] = {
        {"plain", folder / "orvane-desktop.exe"},
        {"spaces", folder / "Program Files" / "Orvane Desktop" / "orvane desktop.exe"},
        {"quotes and percent", folder / "it's 100% ok" / "orvane.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = platform::make_login_item({"Orvane", c.executable, {"--background"}});
        ASSERT_TRUE(made) << made.error().chain();
        auto& item = **made;

        ASSERT_TRUE(item.enable()) << c.name;
        EXPECT_EQ(item.is_enabled(), true);
        auto command = os_side::login_command("Orvane");
        ASSERT_TRUE(command);
        EXPECT_THAT(*command, ElementsAre(c.executable.string(), "--background"));

        // Enabling again rewrites the one item.
        ASSERT_TRUE(item.enable());
        EXPECT_EQ(item.is_enabled(), true);

        ASSERT_TRUE(item.disable());
        EXPECT_EQ(item.is_enabled(), false);
        EXPECT_EQ(os_side::login_command("Orvane"), std::nullopt);
        // Disabling an item that is not there is no failure.
        EXPECT_TRUE(item.disable());
    }
}

} // namespace
