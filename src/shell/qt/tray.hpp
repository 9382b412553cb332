#pragma once

#include "shell/app.hpp"

#include <memory>

namespace shell::qt {

// The tray on Qt's QSystemTrayIcon: the icon, its context menu, and the events handed to the plan's
// callbacks on the main thread. The icon is made even where the desktop has no notification area.
// Main thread; the menu lives as long as the icon, which lives as long as the QApplication.
[[nodiscard]] base::Result<std::shared_ptr<Tray>> create_tray(App& app, TraySpec plan);

} // namespace shell::qt
