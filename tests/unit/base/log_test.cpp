/*
 * Exercises the file log and the in-memory capture used to check log output. init points the
 * process-wide log at a file or, given none, away from it; logger then hands out a named logger
 * whose lines land there. The file tests read the file back right after writing, and so rely on
 * each line being on disk once the call returns.
 */
#include "base/log.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace {

using test::read_file;

class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::test_folder("orvane-log");
        // A run that was cut short may have left a log behind, and init appends to what it finds.
        std::filesystem::remove_all(dir_);
        file_ = dir_ / "logs" / "orvane.log";
    }
    void TearDown() override {
        // The log outlives the test, so it has to let go of the file before the folder is deleted.
        base::log::init(false, std::nullopt);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

TEST_F(LogFile, LineFormatLevelsAndFolder) {
    // The logs folder does not exist yet; the log has to create it.
    base::log::init(false, file_);
    auto log = base::log::logger("orvane_desktop_lib");
    log->info("Orvane {} starting", "0.1.17");
    log->warn("careful");
    log->error("broken");
    log->debug("hidden");
    log->trace("hidden too");
    const std::string text = read_file(file_);
    const std::regex line(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[orvane_desktop_lib\]\[(INFO|WARN|ERROR)\] .*)");
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);) {
        EXPECT_TRUE(std::regex_match(l, line)) << l;
        // The date and time take 22 characters; after them, the first closing bracket followed by
        // a blank ends the level, and the message starts two characters on.
        got.push_back(l.substr(l.find("] ", 21) + 2));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Orvane 0.1.17 starting", "careful", "broken"}));
    EXPECT_NE(text.find("[INFO] Orvane"), std::string::npos);
    EXPECT_NE(text.find("[WARN] careful"), std::string::npos);
}

TEST_F(LogFile, AWriteThatWouldPassTheLimitStartsANewFile) {
    std::filesystem::create_directories(file_.parent_path());
    {
        std::ofstream out(file_, std::ios::binary);
        // One more line would pass the limit on top of these bytes. No part of that line holds an
        // x, so finding none shows that the old content is gone.
        out << std::string(39'990, 'x');
    }
    base::log::init(false, file_);
    base::log::logger("orvane_desktop_lib")->info("first line of the new file");
    const std::string text = read_file(file_);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find("first line of the new file"), std::string::npos);
    EXPECT_LT(text.size(), 200u);
}

TEST_F(LogFile, AppendsAcrossRunsWhileUnderTheLimit) {
    base::log::init(false, file_);
    base::log::logger("orvane_desktop_lib")->info("one");
    base::log::init(false, file_);
    base::log::logger("orvane_desktop_lib")->info("two");
    const std::string text = read_file(file_);
    EXPECT_NE(text.find("one"), std::string::npos);
    EXPECT_NE(text.find("two"), std::string::npos);
    std::size_t written = text.size();
    // Grow to the edge: the file never passes the limit.
    for (int i = 0; i < 2000; ++i) {
        base::log::logger("orvane_desktop_lib::dictation")->info("record number {}", i);
        written = std::filesystem::file_size(file_);
        ASSERT_LE(written, base::log::max_file_bytes);
    }
}

TEST(LogCapture, RecordsTargetLevelAndMessage) {
    base::log::Capture capture;
    base::log::logger("orvane_desktop_lib::stream")->warn("socket closed");
    EXPECT_TRUE(capture.contains(spdlog::level::warn, "orvane_desktop_lib::stream", "socket closed"));
    EXPECT_FALSE(capture.contains(spdlog::level::info, "orvane_desktop_lib::stream", "socket closed"));
}

} // namespace
