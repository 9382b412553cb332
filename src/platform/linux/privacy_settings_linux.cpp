#include "platform/privacy_settings.hpp"

#include <array>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

namespace {

struct SettingsProgram {
    const char* program;
    const char* microphone_page; // the argument that opens the microphone page
    const char* general_page;    // the argument that opens the privacy page; nullptr: none
};

// The desktops' settings programs, tried in this order; the first one found on PATH opens.
constexpr std::array<SettingsProgram, 2> PROGRAMS{{
    {"gnome-control-center", "microphone", "privacy"},
    {"systemsettings", "kcm_pulseaudio", nullptr},
}};

// Started by argument vector, never through a shell. The child is reaped in the background so that it
// does not linger as a zombie; nobody waits for it.
bool start(const SettingsProgram& settings, PrivacyPage page) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(settings.program));
    const char* argument = page == PrivacyPage::Microphone ? settings.microphone_page : settings.general_page;
    if (argument != nullptr) {
        argv.push_back(const_cast<char*>(argument));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, settings.program, nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    try {
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    } catch (...) {
        // Without a reaper the child stays a zombie until we exit; the page opens all the same.
    }
    return true;
}

} // namespace

void open_privacy_settings(std::string_view which) {
    const PrivacyPage page = privacy_page(which);
    for (const SettingsProgram& settings : PROGRAMS) {
        if (start(settings, page)) {
            return;
        }
    }
}

} // namespace platform
