// Replacing a file whole, as the settings are saved, on the system's own file system.
#include "base/durations.hpp"
#include "platform/replace_file.hpp"
#include "support/files.hpp"
#include "unit/platform/os_side.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using test::read_file;

using namespace std::chrono_literals;

class ReplaceFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test::test_folder("orvane-replace");
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        target_ = folder_ / "settings.json";
    }
    void TearDown() override {
        base::set_durations(base::Durations{});
        std::filesystem::permissions(target_, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored_);
        std::filesystem::remove_all(folder_);
    }
    void write(const std::string& text) { std::ofstream(target_, std::ios::binary) << text; }
    // Nothing but the target is left in its folder.
    void expect_alone() {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            EXPECT_EQ(entry.path().filename(), target_.filename());
        }
    }

    std::filesystem::path folder_;
    std::filesystem::path target_;
    std::error_code ignored_;
};

TEST_F(ReplaceFile, MakesANewTargetAndReplacesAnExistingOneWhole) {
    ASSERT_TRUE(platform::replace_file(target_, "first"));
    EXPECT_EQ(read_file(target_), "first");
    ASSERT_TRUE(platform::replace_file(target_, std::string("sec\0ond\r\n", 9)));
    EXPECT_EQ(read_file(target_), std::string("sec\0ond\r\n", 9));
    ASSERT_TRUE(platform::replace_file(target_, ""));
    EXPECT_EQ(read_file(target_), "");
    expect_alone();
}

// A virus scanner or an indexer has the file open for a moment, without leave to delete or rename it:
// the save still lands, once it lets go on Windows, at once on Linux.
TEST_F(ReplaceFile, ATargetAnotherProcessHoldsOpenForAMomentIsReplaced) {
    write("old");
    auto holder = os_side::hold_file(target_, 300ms);
    ASSERT_TRUE(holder);
    auto replaced = platform::replace_file(target_, "new");
    ASSERT_TRUE(replaced) << replaced.error().error.chain();
    EXPECT_EQ(read_file(target_), "new");
    expect_alone();
}

// Held for longer than a save waits: POSIX renames over it all the same; Windows gives up with the
// error as it is, a file in use and not a refusal of the right to write, and the old file stays whole.
TEST_F(ReplaceFile, ATargetHeldOpenForLongerThanASaveWaits) {
    base::Durations quick;
    quick.replace_retry = 200ms;
    base::set_durations(quick);
    write("old");
    auto holder = os_side::hold_file(target_, 20s);
    ASSERT_TRUE(holder);
    auto replaced = platform::replace_file(target_, "new");
    if (os_side::renames_over_open_files()) {
        ASSERT_TRUE(replaced) << replaced.error().error.chain();
        EXPECT_EQ(read_file(target_), "new");
    } else {
        ASSERT_FALSE(replaced);
        EXPECT_FALSE(replaced.error().permission_denied) << replaced.error().error.chain();
        EXPECT_NE(replaced.error().error.message().find("(os error 32)"), std::string::npos)
            << replaced.error().error.chain();
        holder.reset();
        EXPECT_EQ(read_file(target_), "old");
    }
    expect_alone();
}

// A read-only file is replaced as a rename replaces it on POSIX, and the new one is read-only too.
TEST_F(ReplaceFile, AReadOnlyTargetIsReplacedAndStaysReadOnly) {
    write("old");
    std::filesystem::permissions(target_,
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    auto replaced = platform::replace_file(target_, "new");
    ASSERT_TRUE(replaced) << replaced.error().error.chain();
    EXPECT_EQ(read_file(target_), "new");
    EXPECT_EQ(std::filesystem::status(target_).permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
    expect_alone();
}

TEST_F(ReplaceFile, AFolderThatIsNotThereFailsAndLeavesNothing) {
    auto replaced = platform::replace_file(folder_ / "missing" / "settings.json", "new");
    ASSERT_FALSE(replaced);
    EXPECT_FALSE(replaced.error().permission_denied);
    EXPECT_NE(replaced.error().error.message().find("(os error "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

} // namespace
