#include "platform/update_installer.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test::read_file;

// Stages the package, writes it in two pieces and installs it, as the updater does.
tl::expected<void, platform::InstallError> install(const fs::path& program, std::string_view package) {
    auto installer = platform::make_update_installer(program);
    auto staged = installer->stage();
    if (!staged) {
        return tl::unexpected(std::move(staged.error()));
    }
    for (std::string_view piece :
         {package.substr(0, package.size() / 2), package.substr(package.size() / 2)}) {
        if (auto written = (*staged)->write(piece); !written) {
            return written;
        }
    }
    if (auto finished = (*staged)->finish(); !finished) {
        return finished;
    }
    return installer->install(**staged);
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
    auto done = install(program_, package);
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

// The package is a file of the program's folder that only its owner may read or change, read back as it
// was written, and gone once dropped without an install.
TEST_F(Installer, AStagedPackageLivesBesideTheProgramUntilItIsDropped) {
    auto installer = platform::make_update_installer(program_);
    auto staged = installer->stage();
    ASSERT_TRUE(staged) << staged.error().error.chain();
    const std::string package(200'000, 'p');
    ASSERT_TRUE((*staged)->write(package));
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path() != program_) {
            files.push_back(entry.path());
        }
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("orvane-desktop.", 0), 0u) << files[0];
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::file_size(files[0]), package.size()) << "on the disk, not in memory";

    EXPECT_FALSE((*staged)->read([](std::string_view) {})) << "read only once finished";
    ASSERT_TRUE((*staged)->finish());
    EXPECT_FALSE((*staged)->write("more")) << "a finished package takes nothing more";
    std::string back;
    ASSERT_TRUE((*staged)->read([&](std::string_view piece) { back.append(piece); }));
    EXPECT_EQ(back, package);

    staged->reset();
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_EQ(read_file(program_), "old program");
}

// A link planted beside the program under the name a temporary file once had: the install never writes
// through it, and the program becomes the new file, not the link.
TEST_F(Installer, ALinkPlantedBesideTheProgramIsNeverWrittenThrough) {
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "someone else's file";
    const fs::path planted = dir_ / ("orvane-desktop." + std::to_string(::getpid()) + ".tmp");
    fs::create_symlink(victim, planted);
    auto done = install(program_, "#!/bin/sh\necho new\n");
    ASSERT_TRUE(done) << done.error().error.chain();
    EXPECT_EQ(read_file(victim), "someone else's file");
    EXPECT_FALSE(fs::is_symlink(program_));
    EXPECT_EQ(read_file(program_), "#!/bin/sh\necho new\n");
    EXPECT_TRUE(fs::is_symlink(planted)) << "not ours to remove";
}

// A program file that had lost its owner's execute right gets it back, or the restart could not run it.
TEST_F(Installer, TheNewProgramIsExecutableByItsOwner) {
    fs::permissions(program_, fs::perms(0640));
    auto done = install(program_, "#!/bin/sh\necho new\n");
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
        auto done = install(program_, "new program");
        std::exit(done ? 1 : done.error().permission_denied ? 0 : 2);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(program_), "old program");
}

TEST_F(Installer, AMissingFolderIsAnErrorOfAnotherKind) {
    auto done = install(dir_ / "gone" / "orvane-desktop", "new program");
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().permission_denied);
    EXPECT_NE(done.error().error.message().find("No such file or directory"), std::string::npos);
}

// A run that ended mid-download left its package beside the program: the next start removes the packages
// of processes that are gone, and leaves the rest, ours and a running process's among them.
TEST_F(Installer, AStartRemovesThePackagesOfRunsThatEnded) {
    // A run that staged its package and ended by _exit, as the program ends, and one still running.
    const pid_t ended = ::fork();
    if (ended == 0) {
        auto staged = platform::make_update_installer(program_)->stage();
        ::_exit(staged && (*staged)->write("part of a package") ? 0 : 1);
    }
    ASSERT_GT(ended, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the ended run staged nothing";
    const auto staged_by_the_ended = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind("orvane-desktop." + std::to_string(ended) + ".", 0) ==
                0) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    ASSERT_EQ(staged_by_the_ended().size(), 1u);
    const fs::path left = staged_by_the_ended()[0];
    const pid_t running = ::fork();
    if (running == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(running, 0);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{running};

    auto staged_by = [&](pid_t pid, const std::string& random) {
        return dir_ / ("orvane-desktop." + std::to_string(pid) + "." + random + ".tmp");
    };
    const fs::path left_too = staged_by(ended, "fedcba9876543210");
    const fs::path still_written = staged_by(running, "0123456789abcdef");
    const fs::path not_ours = dir_ / ("another-program." + std::to_string(ended) + ".0123456789abcdef.tmp");
    const fs::path odd_name = dir_ / ("orvane-desktop." + std::to_string(ended) + ".0123.tmp");
    const fs::path a_link = staged_by(ended, "00000000ffffffff");
    const fs::path a_folder = staged_by(ended, "11111111eeeeeeee");
    for (const auto& file : {left_too, still_written, not_ours, odd_name}) {
        std::ofstream(file) << "part of a package";
    }
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "someone else's file";
    fs::create_symlink(victim, a_link);
    fs::create_directory(a_folder);
    // This run's own package, staged now.
    auto installer = platform::make_update_installer(program_);
    auto own = installer->stage();
    ASSERT_TRUE(own) << own.error().error.chain();
    ASSERT_TRUE((*own)->write("this run's"));

    platform::remove_stale_update_packages(program_);

    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(left_too));
    for (const auto& kept : {still_written, not_ours, odd_name, a_folder, victim, program_}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
    EXPECT_TRUE(fs::is_symlink(a_link)) << "not ours to remove";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        files += entry.path().filename().string().rfind("orvane-desktop." + std::to_string(::getpid()) + ".",
                                                        0) == 0;
    }
    EXPECT_EQ(files, 1u) << "this run's own package stays";
}

} // namespace
