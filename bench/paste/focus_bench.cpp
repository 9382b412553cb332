// The focus answer a paste asks for before its keystroke, timed on a real desktop: for each application
// named on the command line (a program and its arguments, one per argument, split at spaces), the
// program is started, brought to the front, and once its focus is known the answer is asked for 200
// times. Prints the median and the 99th percentile per application and over all of them.
//   focus_bench "mousepad" "featherpad" ...   (under an X display with a window manager and a session bus)
#include "platform/focus_kind.hpp"
#include "platform/foreground.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int ASKS = 200;

pid_t start(const std::string& command) {
    std::vector<std::string> words;
    std::istringstream in(command);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::fflush(stdout); // else the child writes out what is buffered a second time
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

} // namespace

int main(int argc, char** argv) {
    auto windows = platform::make_foreground();
    auto probe = platform::make_focus_probe();
    std::vector<double> all;
    for (int a = 1; a < argc; ++a) {
        const std::string command = argv[a];
        const pid_t pid = start(command);
        // Its window in front, and its focus announced (or found) on the accessibility bus.
        const auto deadline = Clock::now() + 8s;
        bool known = false;
        while (Clock::now() < deadline && !known) {
            const auto front = windows->foreground_window();
            known = front != 0 && windows->window_info(front).pid == static_cast<std::uint32_t>(pid) &&
                    probe->focused_element_kind() != platform::FocusKind::Unknown;
            std::this_thread::sleep_for(100ms);
        }
        std::vector<double> times;
        platform::FocusKind kind = platform::FocusKind::Unknown;
        for (int i = 0; i < ASKS; ++i) {
            const auto began = Clock::now();
            kind = probe->focused_element_kind();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        }
        all.insert(all.end(), times.begin(), times.end());
        std::printf("focus answer in %-28s %-7s median %.3f ms, p99 %.3f ms%s\n", command.c_str(),
                    std::string(platform::focus_kind_name(kind)).c_str(), percentile(times, 0.5),
                    percentile(times, 0.99), known ? "" : " (its focus never became known)");
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::this_thread::sleep_for(500ms);
    }
    if (!all.empty()) {
        std::printf("focus answer over all: median %.3f ms, p99 %.3f ms (%zu answers)\n",
                    percentile(all, 0.5), percentile(all, 0.99), all.size());
    }
    return 0;
}
