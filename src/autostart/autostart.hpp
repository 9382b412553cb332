#pragma once

#include <memory>
#include <string_view>

namespace dictation {
struct Engine;
}
namespace platform {
class LoginItem;
}

// Start at login: keeps the program's login item and the setting `start_at_login` in step. The item
// is the login item of the engine's services; without one the facility counts as missing. Every
// call runs on the main thread and holds the settings lock only to compare and store.
namespace autostart {

inline constexpr std::string_view ITEM_NAME = "Orvane";
// The argument a start at login carries, so that the program stays in the tray.
inline constexpr std::string_view BACKGROUND_ARG = "--background";

// The login item for the running executable with `--background`, for the engine's services.
// None when it cannot be built: the cause is logged and the facility stays missing.
std::shared_ptr<platform::LoginItem> build_login_item();

// Whether the item is registered and the user has not switched it off; false without the facility or
// when the query fails (logged).
bool is_enabled(dictation::Engine& engine);

// Registers or removes the item, stores the state that results in the settings (saving them when that
// changed them) and gives it.
bool set_enabled(dictation::Engine& engine, bool enabled);

// Set-up's step: registers the item on a first launch, renews it when the setting is on and the item
// present, and otherwise lets the setting take the item's state.
void sync(dictation::Engine& engine);

} // namespace autostart
