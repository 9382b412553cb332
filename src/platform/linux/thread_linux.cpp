#include "platform/thread.hpp"

#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

base::Result<void> spawn_detached(std::string name, std::function<void()> body) {
    if (name.size() > 15) {
        name.resize(15);
    }
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            // Naming is best effort: the thread runs the same without a name.
            pthread_setname_np(pthread_self(), name.c_str());
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return base::fail(e.what());
    }
    return {};
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

} // namespace platform
