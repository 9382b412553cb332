#pragma once

#include <functional>

class QObject;

namespace shell::qt {

// Turns the system's request to end the program (SIGTERM, SIGINT: a session logout, Ctrl+C) into a call
// of `on_request` on the main thread; a second request ends the process at once. Call once on the main
// thread; `owner` bounds the watch's life.
void watch_termination(QObject* owner, std::function<void()> on_request);

} // namespace shell::qt
