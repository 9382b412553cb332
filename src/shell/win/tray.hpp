#pragma once

#include "shell/app.hpp"

namespace shell::win {

class WinApp;

// The tray icon in the notification area (Shell_NotifyIconW) with its menu (TrackPopupMenu). Main thread.
base::Result<std::shared_ptr<Tray>> create_tray(WinApp& app, TraySpec plan);

} // namespace shell::win
