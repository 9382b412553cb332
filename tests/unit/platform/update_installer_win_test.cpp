// The update installer on Windows, for real: a per-user installer made by wixl, staged and handed to the
// system's msiexec (Wine's here), after which the process ends.
#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/update_installer.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <windows.h>

namespace {

using test::read_file;

using namespace std::chrono_literals;

std::filesystem::path beside_this_program(const char* name) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

std::vector<std::filesystem::path> staging_folders() {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.path().filename().wstring().rfind(L"Orvane-update-", 0) == 0) {
            out.push_back(entry.path());
        }
    }
    return out;
}

TEST(MsiInstaller, HandsThePackageToMsiexecThenEndsTheProcessWithItsLogWritten) {
    const std::string package = read_file(beside_this_program("update-test.msi"));
    ASSERT_FALSE(package.empty()) << "update-test.msi is built beside this program";
    const auto log_file = std::filesystem::temp_directory_path() / "orvane-install-test.log";
    const auto installed =
        std::filesystem::path(std::getenv("LOCALAPPDATA")) / "Orvane Update Test" / "marker.txt";
    std::filesystem::remove(log_file);
    std::filesystem::remove(installed);
    for (const auto& folder : staging_folders()) {
        std::filesystem::remove_all(folder);
    }
    platform::remove_stale_update_packages(); // and what an earlier run of this test set aside

    EXPECT_EXIT(
        {
            base::log::init(false, log_file);
            // A line still on its way to the file when the process ends for the installer.
            base::log::deferred_logger("orvane_desktop_lib::update")->info("handing the package over");
            auto installer = platform::make_update_installer();
            auto staged = installer->stage();
            if (!staged) {
                std::fprintf(stderr, "stage failed: %s\n", staged.error().error.chain().c_str());
                std::exit(4);
            }
            // In the pieces a download brings.
            for (std::size_t at = 0; at < package.size(); at += 4096) {
                if (!(*staged)->write(std::string_view(package).substr(at, 4096))) {
                    std::exit(5);
                }
            }
            if (!(*staged)->finish()) {
                std::exit(6);
            }
            auto result = installer->install(**staged);
            std::fprintf(stderr, "install returned: %s\n",
                         result ? "success" : result.error().error.chain().c_str());
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");

    EXPECT_NE(read_file(log_file).find("handing the package over"), std::string::npos) << read_file(log_file);
    // The program's file that the process ran from was set aside for the installer and copied back whole.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path program(self);
    std::vector<std::filesystem::path> set_aside;
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path())) {
        const auto name = entry.path().filename().wstring();
        if (name.rfind(program.filename().wstring() + L".", 0) == 0 &&
            entry.path().extension() == ".replaced") {
            set_aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(program), std::filesystem::file_size(set_aside[0]));
    EXPECT_TRUE(
        test::eventually([&] { return read_file(installed) == "installed by the update test\n"; }, 120s))
        << "msiexec did not install the package";
    // The process could not remove its staging folder as it ended; the next start does, once msiexec has
    // let go of it.
    EXPECT_EQ(staging_folders().size(), 1u);
    EXPECT_TRUE(test::eventually(
        [] {
            platform::remove_stale_update_packages();
            return staging_folders().empty();
        },
        60s));
}

// The staged file as another program meets it: while it downloads and once it is written, nobody else may
// write it, and what is read back is what was written; dropped without an install, nothing is left.
TEST(MsiInstaller, AStagedPackageIsOursAloneUntilItIsDropped) {
    for (const auto& folder : staging_folders()) {
        std::filesystem::remove_all(folder);
    }
    auto staged = platform::make_update_installer()->stage();
    ASSERT_TRUE(staged) << staged.error().error.chain();
    ASSERT_EQ(staging_folders().size(), 1u);
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(staging_folders().front())) {
        file = entry.path();
    }
    ASSERT_EQ(file.extension(), ".msi");
    const auto other_writer = [&] {
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool opened = handle != INVALID_HANDLE_VALUE;
        if (opened) {
            CloseHandle(handle);
        }
        return opened;
    };

    ASSERT_TRUE((*staged)->write("first piece, "));
    EXPECT_FALSE(other_writer()) << "written while it downloads";
    ASSERT_TRUE((*staged)->write("second piece"));
    ASSERT_TRUE((*staged)->finish());
    EXPECT_FALSE(other_writer()) << "written once it was checked";
    EXPECT_FALSE((*staged)->write("more"));
    for (int pass = 0; pass < 2; ++pass) { // the signature check may read it more than once
        std::string back;
        ASSERT_TRUE((*staged)->read([&](std::string_view piece) { back.append(piece); }));
        EXPECT_EQ(back, "first piece, second piece");
    }

    staged->reset();
    EXPECT_TRUE(staging_folders().empty());
}

TEST(MsiInstaller, TheNextStartRemovesOnlyFoldersOfOurs) {
    const auto temp = std::filesystem::temp_directory_path();
    const auto ours = temp / "Orvane-update-0123456789abcdef";
    const auto not_hex = temp / "Orvane-update-0123456789abcdeg";
    const auto longer = temp / "Orvane-update-0123456789abcdef0";
    for (const auto& folder : {ours, not_hex, longer}) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "package.msi") << "left";
    }
    platform::remove_stale_update_packages();
    EXPECT_FALSE(std::filesystem::exists(ours));
    EXPECT_TRUE(std::filesystem::exists(not_hex / "package.msi"));
    EXPECT_TRUE(std::filesystem::exists(longer / "package.msi"));
    std::filesystem::remove_all(not_hex);
    std::filesystem::remove_all(longer);
}

// What an install set aside in the program's folder for the installer to replace goes at the next start;
// nothing else there does.
TEST(MsiInstaller, TheNextStartRemovesOnlyTheFilesAnInstallSetAside) {
    const auto ours = beside_this_program("orvane-desktop.exe.0123456789abcdef.replaced");
    const std::vector<std::filesystem::path> others{
        beside_this_program("orvane-desktop.exe.0123456789abcdeg.replaced"),
        beside_this_program("orvane-desktop.exe.0123456789abcde.replaced"),
        beside_this_program("orvane-desktop.exe0123456789abcdef.replaced"),
        beside_this_program("0123456789abcdef.replaced"),
        beside_this_program("orvane-desktop.exe.0123456789abcdef.replaced.txt"),
    };
    for (const auto& file : others) {
        std::ofstream(file) << "the user's";
    }
    std::ofstream(ours) << "set aside";
    const auto folder = beside_this_program("folder.0123456789abcdef.replaced");
    std::filesystem::create_directories(folder);

    platform::remove_stale_update_packages();
    EXPECT_FALSE(std::filesystem::exists(ours));
    for (const auto& file : others) {
        EXPECT_EQ(read_file(file), "the user's") << file;
        std::filesystem::remove(file);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    std::filesystem::remove(folder);
}

} // namespace
