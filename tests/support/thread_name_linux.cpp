#include "support/thread_name.hpp"

#include <fstream>

namespace test {

std::string current_thread_name() {
    std::ifstream comm("/proc/thread-self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace test
