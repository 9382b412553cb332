#include "shell/qt/termination.hpp"

namespace shell::qt {

// Windows ends a session through the toolkit's own session messages; nothing to watch here.
void watch_termination(QObject*, std::function<void()>) {}

} // namespace shell::qt
