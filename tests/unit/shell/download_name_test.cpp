#include "shell/download_name.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a site names a download, and the name it is saved under: never a path, never hidden, never one
// the system keeps for itself.
TEST(DownloadName, NamesAreCutDownToOneFileOfTheFolder) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"..\\..\\Windows\\win.ini", "win.ini"},
        {"/etc/passwd", "passwd"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"   ", "download"},
        {"dir/", "download"},
        {".hidden", "hidden"},
        {"...name. . .", "name"},
        {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
        {"what?<is>:this|\"*.txt", "what__is__this___.txt"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"con .txt", "_con .txt"},
        {"Aux  .tar.gz", "_Aux  .tar.gz"},
        {"CONIN$", "_CONIN$"},
        {"conout$.log", "_conout$.log"},
        {"COM1.txt", "_COM1.txt"},
        {"lpt0", "_lpt0"},
        {"COM\u00B9.txt", "_COM\u00B9.txt"},
        {"lpt\u00B3", "_lpt\u00B3"},
        {"com10.txt", "com10.txt"},
        {"com.txt", "com.txt"},
        {"console.log", "console.log"},
        {"conin.txt", "conin.txt"},
        {"Bericht für Zürich.pdf", "Bericht für Zürich.pdf"},
    };
    for (const auto& [suggested, saved] : cases) {
        EXPECT_EQ(shell::download_file_name(suggested), saved) << suggested;
    }
}

// A name cannot show another extension than the one it is saved under.
TEST(DownloadName, BidirectionalControlsAreDropped) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"invoice\u202Efdp.exe", "invoicefdp.exe"},
        {"\u202Bquote\u202C.txt", "quote.txt"},
        {"a\u2066b\u2067c\u2068d\u2069.pdf", "abcd.pdf"},
        {"x\u200Ey\u200Fz\u061C.doc", "xyz.doc"},
        {"\u202E\u202E", "download"},
        {"\u202Econ.txt", "_con.txt"},
        {"\u202D.bashrc", "bashrc"},
        {"\u05E9\u05DC\u05D5\u05DD.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
        {"a\u202Ab.txt", "ab.txt"},
        // Their neighbours are no controls, and stay.
        {"a\u202Fb\u200Dc\u206Ad\u2065.txt", "a\u202Fb\u200Dc\u206Ad\u2065.txt"},
    };
    for (const auto& [suggested, saved] : cases) {
        EXPECT_EQ(shell::download_file_name(suggested), saved) << suggested;
    }
}

TEST(DownloadName, ALongNameKeepsItsExtensionAndWholeCharacters) {
    const std::string name = shell::download_file_name(std::string(300, 'a') + ".pdf");
    EXPECT_EQ(name, std::string(196, 'a') + ".pdf");
    // 2-byte characters across the cut: no half character is left.
    const std::string umlauts = shell::download_file_name(std::string("x") + [] {
        std::string out;
        for (int i = 0; i < 150; ++i) {
            out += "ü";
        }
        return out;
    }() + ".txt");
    EXPECT_LE(umlauts.size(), 200u);
    EXPECT_EQ(umlauts.substr(umlauts.size() - 4), ".txt");
    EXPECT_EQ(umlauts.size() % 2, 1u) << "x, whole umlauts, then .txt";
}

TEST(DownloadName, ATakenNameGetsANumber) {
    std::set<std::string> taken{"report.pdf", "report (2).pdf", "notes", ".pdf"};
    const auto is_taken = [&](const std::string& name) { return taken.count(name) != 0; };
    EXPECT_EQ(shell::unique_file_name("report.pdf", is_taken), "report (3).pdf");
    EXPECT_EQ(shell::unique_file_name("notes", is_taken), "notes (2)");
    EXPECT_EQ(shell::unique_file_name("fresh.txt", is_taken), "fresh.txt");
    EXPECT_EQ(
        shell::unique_file_name("archive.tar.gz", [](const std::string& n) { return n == "archive.tar.gz"; }),
        "archive.tar (2).gz");
}

// A download written under its working name in a folder of the test's own, as the engine writes one.
class Settling : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / (std::string("orvane-download-") +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The engine's part: the download under its working name, the suffix gone once it is whole.
    shell::DownloadPlan written(const std::string& suggested, const std::string& bytes) {
        auto plan = shell::plan_download(folder_, suggested, ".download");
        std::ofstream(folder_ / plan.working, std::ios::binary) << bytes;
        return plan;
    }
    void make(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }

    fs::path folder_;
};

TEST_F(Settling, TheWorkingNameIsTheDownloadsOwnAndFree) {
    make("report.txt", "the user's");
    const auto plan = shell::plan_download(folder_, "../report.txt", ".download");
    EXPECT_EQ(plan.name, "report.txt");
    EXPECT_TRUE(std::regex_match(plan.working, std::regex(R"(report\.txt\.[0-9a-f]{16})"))) << plan.working;
    EXPECT_FALSE(shell::download_name_taken(plan, plan.working));
    EXPECT_NE(shell::plan_download(folder_, "report.txt", ".download").working, plan.working);
}

// What comes to have the download's name while it runs stays as it was: the download takes the next
// free name when it ends, and a name whose working file (".download") is there counts as taken.
TEST_F(Settling, ANameThatCameToExistMeanwhileIsNeverReplaced) {
    const fs::path outside = folder_ / "outside";
    fs::create_directories(outside);
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string saved_as;
    };
    std::vector<Case> cases{
        {"nothing there", [] {}, "a.txt"},
        {"a file", [&] { make("b.txt", "the user's"); }, "b (2).txt"},
        {"the engine's working name", [&] { make("c.txt.download", "the user's"); }, "c (2).txt"},
        {"a folder", [&] { fs::create_directories(folder_ / "e.txt"); }, "e (2).txt"},
        {"a file and the next one's working name",
         [&] {
             make("f.txt", "the user's");
             make("f (2).txt.download", "another download's");
         },
         "f (3).txt"},
    };
#ifndef _WIN32
    // Windows makes links for its administrators alone (and Wine none): there a user's download folder
    // holds none of theirs.
    cases.push_back(
        {"a broken link", [&] { fs::create_symlink(outside / "gone", folder_ / "d.txt"); }, "d (2).txt"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.saved_as.substr(0, 1) + ".txt";
        auto plan = written(name, "the download");
        c.plant();
        const auto before = names();
        auto settled = shell::settle_download(plan);
        ASSERT_TRUE(settled) << settled.error().chain();
        EXPECT_EQ(*settled, folder_ / c.saved_as);
        EXPECT_EQ(test::read_file(*settled), "the download");
        auto after = before;
        after.erase(plan.working);
        after.insert(c.saved_as);
        EXPECT_EQ(names(), after) << "nothing else moved";
    }
    EXPECT_EQ(test::read_file(folder_ / "b.txt"), "the user's");
    EXPECT_EQ(test::read_file(folder_ / "c.txt.download"), "the user's");
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(folder_ / "d.txt"));
    EXPECT_FALSE(fs::exists(outside / "gone"));
#endif
}

TEST_F(Settling, AWorkingFileThatIsGoneIsAnError) {
    auto plan = shell::plan_download(folder_, "report.txt", ".download");
    auto settled = shell::settle_download(plan);
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().message(), "could not name the download report.txt");
    EXPECT_TRUE(names().empty());
}

} // namespace
