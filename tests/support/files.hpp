#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

namespace test {

// A fresh folder under the system's temporary folder, removed with all it holds when this goes. Declare
// it before whatever still writes into it, so that it goes last: removing a folder while a background
// task writes files into it can go on for ever on Windows.
class TempFolder {
  public:
    explicit TempFolder(const std::string& name) : path_(std::filesystem::temp_directory_path() / name) {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The file's bytes, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder under the temporary folder for the running test alone: the same test run at the same time by
// another process (a second test run, another checkout's) gets a folder of its own.
inline std::filesystem::path test_folder(const std::string& prefix) {
    static const unsigned process = std::random_device{}();
    return std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(process) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

} // namespace test
