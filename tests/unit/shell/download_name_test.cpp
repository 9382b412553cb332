#include "shell/download_name.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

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
        {"console.log", "console.log"},
        {"Bericht für Zürich.pdf", "Bericht für Zürich.pdf"},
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

} // namespace
