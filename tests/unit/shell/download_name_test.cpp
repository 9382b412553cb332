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

} // namespace
