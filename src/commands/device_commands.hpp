#pragma once

#include "audio/microphones.hpp"
#include "state/engine.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The device, permission and window commands of the main page. Synchronous bodies: they run on the
// main thread and never fail.
namespace commands {

// The input devices and the user's choice.
struct MicrophoneList {
    std::vector<audio::MicrophoneDevice> devices;
    std::optional<std::string> selected;
    std::optional<std::string> selected_name;
    bool missing = false;

    // {"devices", "selected", "selected_name", "missing"}, devices as {"id", "name", "is_default"}.
    nlohmann::ordered_json to_json() const;
};

enum class PermissionState { Granted, Denied, NotDetermined, NotRequired };

// "granted", "denied", "not_determined", "not_required".
std::string_view permission_state_name(PermissionState state);

struct PermissionReport {
    PermissionState microphone = PermissionState::Denied;
    PermissionState accessibility = PermissionState::NotRequired;
    std::string platform; // the system the program runs on: "linux" or "windows"
    bool needs_restart = false;

    // {"microphone", "accessibility", "platform", "needs_restart"}.
    nlohmann::ordered_json to_json() const;
};

// The operating system the program was built for, as the pages name it.
std::string_view platform_name();

MicrophoneList microphones(dictation::Engine& engine);
// An empty or absent id clears the choice; an id no device has is kept with the id as its name.
MicrophoneList set_microphone(dictation::Engine& engine, const std::optional<std::string>& id);

// The microphone permission as the probe finds it. No probe runs while the main window is hidden
// (the last finding is given, "not_determined" before any), and none while a capture of the default
// device is open or prepared (that capture shows the permission is granted).
PermissionReport permissions(dictation::Engine& engine);
// A probe the user asked for, then the report as `permissions` gives it.
PermissionReport request_microphone(dictation::Engine& engine);

void preview_sound(dictation::Engine& engine);
// The new paused state: true with nothing on the air, else the opposite of the dictation's.
bool toggle_pause(dictation::Engine& engine);
// Relaunches with the arguments of this launch; the call is never answered.
void restart_app(dictation::Engine& engine);

} // namespace commands
