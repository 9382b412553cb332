// Giving a finished file its name without ever replacing what has it, on the system's own file system.
#include "platform/rename_new.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using test::read_file;

// Each test starts with a finished download at from_ and nothing at to_, in a folder of its own.
class RenameNew : public ::testing::Test {
  protected:
    // Clears what an interrupted earlier run may have left, since a stale report.txt would make
    // the free name taken.
    void SetUp() override {
        folder_ = fs::temp_directory_path() / "orvane-rename-new";
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        std::ofstream(from_, std::ios::binary) << "the download";
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
    // Spelled out because members are initialized before SetUp sets folder_; the folder name must
    // match the one there.
    fs::path from_ = fs::temp_directory_path() / "orvane-rename-new" / "report.txt.0123";
    fs::path to_ = fs::temp_directory_path() / "orvane-rename-new" / "report.txt";
};

TEST_F(RenameNew, AFreeNameIsTakenInOneStep) {
    ASSERT_TRUE(platform::rename_new(from_, to_));
    EXPECT_EQ(read_file(to_), "the download");
    // The old name must be gone: a copy would leave both.
    EXPECT_FALSE(fs::exists(from_));
}

// Whatever has the name stays as it was, and so does the file that was to take it.
TEST_F(RenameNew, ANameThatIsTakenIsLeftAlone) {
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a file", [&] { std::ofstream(to_, std::ios::binary) << "the user's"; },
         [&] { EXPECT_EQ(read_file(to_), "the user's"); }},
        {"a folder", [&] { fs::create_directories(to_); }, [&] { EXPECT_TRUE(fs::is_directory(to_)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous round's occupant; the file of the first would stop the folder of
        // the second from being made.
        fs::remove_all(to_);
        c.make();
        auto renamed = platform::rename_new(from_, to_);
        ASSERT_FALSE(renamed);
        EXPECT_TRUE(renamed.error().taken) << renamed.error().error.chain();
        c.check();
        // Checks the source's content, and the next round depends on it too, as SetUp writes it
        // only once.
        EXPECT_EQ(read_file(from_), "the download");
    }
}

TEST_F(RenameNew, AMissingFileIsAnErrorOfItsOwn) {
    fs::remove(from_);
    auto renamed = platform::rename_new(from_, to_);
    ASSERT_FALSE(renamed);
    // The name is free here, so a caller that tries another name whenever taken is set would not
    // retry in vain.
    EXPECT_FALSE(renamed.error().taken);
    EXPECT_FALSE(fs::exists(to_));
}

} // namespace
