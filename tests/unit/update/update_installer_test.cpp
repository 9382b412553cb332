#include "platform/update_installer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Installer : public testing::Test {
  protected:
    Installer() {
        dir_ = fs::temp_directory_path() / ("orvane-installer-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        program_ = dir_ / "orvane-desktop";
        std::ofstream(program_) << "old program";
        fs::permissions(program_, fs::perms(0750));
    }
    ~Installer() override {
        std::error_code ec;
        fs::permissions(dir_, fs::perms(0755), ec);
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    fs::path program_;
};

TEST_F(Installer, ReplacesTheProgramInOneStepKeepingItExecutable) {
    // A process still running the old file keeps it: the new one is another file under the same name.
    std::ifstream running(program_);
    const std::string package = "#!/bin/sh\necho new\n" + std::string(1 << 20, '\0');
    auto done = platform::make_update_installer(program_)->install(package);
    ASSERT_TRUE(done) << done.error().error.chain();
    EXPECT_EQ(read_file(program_), package);
    EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0750) | fs::perms::owner_exec);
    std::string old;
    std::getline(running, old);
    EXPECT_EQ(old, "old program");
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "orvane-desktop") << "nothing else is left beside it";
    }
}

// A link planted beside the program under the name a temporary file once had: the install never writes
// through it, and the program becomes the new file, not the link.
TEST_F(Installer, ALinkPlantedBesideTheProgramIsNeverWrittenThrough) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "someone else's file";
    const fs::path planted = dir_ / ("orvane-desktop." + std::to_string(::getpid()) + ".tmp");
    fs::create_symlink(victim, planted);
    auto done = platform::make_update_installer(program_)->install("#!/bin/sh\necho new\n");
    ASSERT_TRUE(done) << done.error().error.chain();
    EXPECT_EQ(read_file(victim), "someone else's file");
    EXPECT_FALSE(fs::is_symlink(program_));
    EXPECT_EQ(read_file(program_), "#!/bin/sh\necho new\n");
    EXPECT_TRUE(fs::is_symlink(planted)) << "not ours to remove";
}

// A program file that had lost its owner's execute right gets it back, or the restart could not run it.
TEST_F(Installer, TheNewProgramIsExecutableByItsOwner) {
    fs::permissions(program_, fs::perms(0640));
    auto done = platform::make_update_installer(program_)->install("#!/bin/sh\necho new\n");
    ASSERT_TRUE(done) << done.error().error.chain();
    EXPECT_EQ(fs::status(program_).permissions() & fs::perms::all, fs::perms(0740));
}

// A folder we may not write: the old program stays and the failure is of the permission kind. As root,
// which may write anywhere, the check runs in a child that gives its rights up first.
TEST_F(Installer, AFolderWeMayNotWriteIsPermissionDenied) {
    fs::permissions(dir_, fs::perms(0555));
    auto attempt = [&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::exit(3);
        }
        auto done = platform::make_update_installer(program_)->install("new program");
        std::exit(done ? 1 : done.error().permission_denied ? 0 : 2);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(Installer, AMissingFolderIsAnErrorOfAnotherKind) {
    auto done = platform::make_update_installer(dir_ / "gone" / "orvane-desktop")->install("new program");
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().permission_denied);
    EXPECT_NE(done.error().error.message().find("No such file or directory"), std::string::npos);
}

} // namespace
