#include "platform/thread.hpp"

#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform {

void name_this_thread(const std::string& name) {
    // Naming is best effort: the thread runs the same without a name. Linux keeps 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

base::Result<void> spawn_detached(std::string name, std::function<void()> body) {
    try {
        std::thread([name = std::move(name), body = std::move(body)] {
            name_this_thread(name);
            body();
        }).detach();
    } catch (const std::system_error& e) {
        return base::fail(e.what());
    }
    return {};
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

} // namespace platform
