#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace test {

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
