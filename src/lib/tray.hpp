#pragma once

#include "base/error.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {
class App;
struct TrayIconEvent;
} // namespace shell

// The tray icon and its menu: how the user reaches the program when no window is open. Built once by
// set-up, it lives until the process ends. Tray and menu events arrive on the main thread.
namespace lib {

inline constexpr std::string_view TRAY_ID = "orvane";
inline constexpr std::string_view TRAY_TOOLTIP = "Orvane — hold to dictate, double-tap to keep recording";

// One row of the menu; an empty id is a separator. The ids are what a menu event carries.
struct MenuEntry {
    std::string_view id;
    std::string_view label;
};

inline constexpr std::array<MenuEntry, 10> TRAY_MENU{{
    {"dictate", "Start dictation"},
    {"open", "Open Orvane"},
    {"", ""},
    {"settings", "Settings…"},
    {"history", "Dictation history"},
    {"permissions", "Permissions…"},
    {"", ""},
    {"update", "Check for updates…"},
    {"", ""},
    {"quit", "Quit Orvane"},
}};

// A menu item whose label can be changed later, from any thread (the updater relabels "update").
class TrayItem {
  public:
    TrayItem() = default;
    virtual ~TrayItem() = default;
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    virtual void set_label(std::string label) = 0;
};

// What the menu's items do in the modules around it. Set-up manages one in the App before it builds
// the tray; a member left empty does nothing. Called on the main thread.
struct TrayActions {
    std::function<void()> start_dictation; // dictation::start, latched
    std::function<void()> abort_dictation; // dictation::abort
    // Starts lib::open_webapp_or_settings on the async run time and returns at once.
    std::function<void(std::optional<std::string> path)> open_webapp_or_settings;
    // Starts update::check_and_show on the async run time and returns at once.
    std::function<void()> check_for_updates;
    // update::set_tray_item, called once with the "update" item while the tray is built.
    std::function<void(std::shared_ptr<TrayItem> item)> keep_update_item;
};

// A left click, reported on the button's release, opens the program; every other event is ignored.
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void on_tray_menu_event(shell::App& app, std::string_view id);
// Without an account or before onboarding: the main window with no route; otherwise the web app.
void open_from_tray(shell::App& app);
// Runs the action of the item with this id; an unknown id does nothing.
void on_menu_event(shell::App& app, std::string_view id);

// Builds the icon and the menu and hands the "update" item to `TrayActions::keep_update_item`. Main
// thread, once. A desktop without a notification area is logged once and the program runs on without a
// visible icon.
[[nodiscard]] base::Result<void> build_tray(shell::App& app);

} // namespace lib
