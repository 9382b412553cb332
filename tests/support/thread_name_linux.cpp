/*
 * Reads thread names from procfs, where a task's comm file holds the name and a newline that
 * getline drops; a file that cannot be opened gives an empty name.
 */
#include "support/thread_name.hpp"

#include <filesystem>
#include <fstream>

namespace test {

std::string current_thread_name() {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

std::string shown_thread_name(const std::string& name) { return name.substr(0, 15); }

} // namespace test
