#include "shell/qt/termination.hpp"

#include <QtCore/QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace shell::qt {

namespace {

// Written by the signal handler, read on the main thread; a handler may only write to a descriptor.
int wake[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    static_cast<void>(::write(wake[1], &byte, 1));
}

} // namespace

void watch_termination(QObject* owner, std::function<void()> on_request) {
    if (wake[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, wake) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(wake[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [on_request = std::move(on_request)] {
        char byte = 0;
        static_cast<void>(::read(wake[0], &byte, 1));
        on_request();
    });
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND; // the second signal takes its default course
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace shell::qt
