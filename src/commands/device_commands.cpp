/*
 * Answers the device, permission and pause commands from the engine's shared state. Microphone
 * reports join a fresh device listing with the choice held in the settings; changing the choice
 * stores, saves and prepares it before reporting again. Permission reports go through one
 * decision: an open capture of the default device counts as granted, a hidden window gets the
 * remembered finding, and otherwise the device is probed. The finding lives in a ProbeMemory that
 * the App manages, made on first use.
 */
#include "commands/device_commands.hpp"

#include "base/guarded.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/lifecycle.hpp"
#include "dictation/readiness.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"
#include "ui/main_window.hpp"

#include <algorithm>
#include <memory>

namespace commands {

namespace {

std::vector<audio::MicrophoneDevice> list_devices(dictation::Engine& engine) {
    return audio::list_microphones(*engine.services.audio);
}

// The last finding of the microphone probe, for the reports made while no probe may run.
struct ProbeMemory {
    // Empty until a first finding is stored; permissions() reports that as NotDetermined.
    base::Guarded<std::optional<bool>> granted;
};

ProbeMemory& probe_memory(dictation::Engine& engine) {
    if (auto* memory = engine.app.try_state<ProbeMemory>()) {
        return *memory;
    }
    auto memory = std::make_shared<ProbeMemory>();
    engine.app.manage(memory); // main thread only, so no second one can be made beside it
    // The App's share of the object keeps this reference valid after the local pointer is gone.
    return *memory;
}

// A main window that is missing or hidden shows no permission to anyone; one whose visibility cannot
// be read counts as shown.
bool main_window_hidden(dictation::Engine& engine) {
    auto window = engine.app.window(std::string(ui::MAIN_LABEL));
    if (!window) {
        return true;
    }
    auto visible = window->is_visible();
    return visible && !*visible;
}

// True while the program holds a capture of the default input device, prepared or running: the
// device demonstrably opens, and opening it once more would only flicker the system's in-use mark.
bool default_capture_open(dictation::Engine& engine) {
    auto& state = engine.state;
    bool prepared = state.prepared.with(
        [](const std::optional<dictation::PreparedSlot>& slot) { return slot && slot->capture != nullptr; });
    bool running = state.active.with([](const auto& active) { return active != nullptr; }) ||
                   state.warm.with([](const auto& warm) { return warm != nullptr; });
    // Leaving here spares the device listing when no capture is held.
    if (!prepared && !running) {
        return false;
    }
    // Stays empty when no device is marked as default; then only a capture without an id can
    // match.
    std::optional<std::string> default_id;
    for (const auto& device : list_devices(engine)) {
        if (device.is_default) {
            default_id = device.id;
            break;
        }
    }
    // A capture without an id counts as one of the default device. With default "a", no id and "a"
    // match, while "b" does not.
    auto is_default = [&](const std::optional<std::string>& id) { return !id || id == default_id; };
    // The slot is looked at afresh because its lock was not held during the listing, so it may
    // have been emptied or refilled since.
    if (prepared && state.prepared.with([&](const std::optional<dictation::PreparedSlot>& slot) {
            return slot && slot->capture != nullptr && is_default(slot->microphone_id);
        })) {
        return true;
    }
    // A running capture records the chosen microphone.
    auto chosen = state.settings.with([](const dictation::Settings& settings) {
        return settings.microphone ? std::optional<std::string>(settings.microphone->id) : std::nullopt;
    });
    return running && is_default(chosen);
}

// Whether the program may record, as far as it can tell now without disturbing the user.
std::optional<bool> microphone_granted(dictation::Engine& engine) {
    auto& memory = probe_memory(engine);
    // Tested before the window, so an open capture answers true and refreshes the memory even
    // while the window is hidden.
    if (default_capture_open(engine)) {
        memory.granted.set(true);
        return true;
    }
    if (main_window_hidden(engine)) {
        return memory.granted.get();
    }
    bool granted = audio::probe_microphone(*engine.services.audio);
    // Both outcomes are remembered, so a refusal found now is still reported once the window is
    // hidden.
    memory.granted.set(granted);
    return granted;
}

} // namespace

nlohmann::ordered_json MicrophoneList::to_json() const {
    auto list = nlohmann::ordered_json::array();
    for (const auto& device : devices) {
        list.push_back({{"id", device.id}, {"name", device.name}, {"is_default", device.is_default}});
    }
    nlohmann::ordered_json out;
    out["devices"] = std::move(list);
    // An empty choice is written as null rather than left out, so the object has the same four
    // keys in either case.
    out["selected"] = selected ? nlohmann::ordered_json(*selected) : nlohmann::ordered_json();
    out["selected_name"] = selected_name ? nlohmann::ordered_json(*selected_name) : nlohmann::ordered_json();
    out["missing"] = missing;
    return out;
}

std::string_view permission_state_name(PermissionState state) {
    switch (state) {
    case PermissionState::Granted:
        return "granted";
    case PermissionState::Denied:
        return "denied";
    case PermissionState::NotDetermined:
        return "not_determined";
    case PermissionState::NotRequired:
        return "not_required";
    }
    // Reached only by a value outside the enumeration, since the switch covers its four
    // enumerators.
    return "denied";
}

nlohmann::ordered_json PermissionReport::to_json() const {
    nlohmann::ordered_json out;
    out["microphone"] = permission_state_name(microphone);
    out["accessibility"] = permission_state_name(accessibility);
    out["platform"] = platform;
    out["needs_restart"] = needs_restart;
    return out;
}

std::string_view platform_name() { return ORVANE_OS_FAMILY; }

MicrophoneList microphones(dictation::Engine& engine) {
    auto chosen =
        engine.state.settings.with([](const dictation::Settings& settings) { return settings.microphone; });
    MicrophoneList list;
    list.devices = list_devices(engine);
    if (chosen) {
        list.selected = chosen->id;
        list.selected_name = chosen->name;
        // The id and name come from the settings, so they are reported even when the device is
        // absent. With devices "a" and "b" and choice "c" this is true; with no devices at all it
        // is true for whatever was chosen.
        list.missing =
            std::none_of(list.devices.begin(), list.devices.end(),
                         [&](const audio::MicrophoneDevice& device) { return device.id == chosen->id; });
    }
    return list;
}

MicrophoneList set_microphone(dictation::Engine& engine, const std::optional<std::string>& id) {
    // Stays empty for an absent or empty id, and storing it then clears the choice.
    std::optional<dictation::Microphone> choice;
    if (id && !id->empty()) {
        choice = dictation::Microphone{*id, *id}; // a device absent now can still be chosen
        for (const auto& device : list_devices(engine)) {
            if (device.id == *id) {
                choice->name = device.name;
                break;
            }
        }
    }
    auto& state = engine.state;
    // The choice must be in the settings before the calls below: save_settings is handed this
    // state, and microphones() reads the choice back for the answer.
    state.settings.with([&](dictation::Settings& settings) { settings.microphone = choice; });
    dictation::save_settings(state);
    dictation::prepare_microphone(engine);
    return microphones(engine);
}

PermissionReport permissions(dictation::Engine& engine) {
    auto granted = microphone_granted(engine);
    PermissionReport report;
    // No finding is kept apart from a refusal: empty gives NotDetermined, false gives Denied. The
    // accessibility and restart members keep their defaults.
    report.microphone = !granted ? PermissionState::NotDetermined
                                 : (*granted ? PermissionState::Granted : PermissionState::Denied);
    report.platform = std::string(platform_name());
    return report;
}

PermissionReport request_microphone(dictation::Engine& engine) {
    (void)microphone_granted(engine);
    return permissions(engine);
}

void preview_sound(dictation::Engine& engine) { dictation::play_cue(engine, sounds::Cue::Start); }

bool toggle_pause(dictation::Engine& engine) {
    const bool paused_now =
        engine.state.active.with([](const std::shared_ptr<dictation::ActiveDictation>& active) {
            // False without an active dictation or without its pause flag, so the toggle then asks
            // for a pause and returns true. A dictation already paused gives true here and false
            // as the answer.
            return active && active->paused && active->paused->load();
        });
    const bool paused = !paused_now;
    dictation::set_paused(engine, paused);
    return paused;
}

void restart_app(dictation::Engine& engine) { engine.app.restart(engine.app.args()); }

} // namespace commands
