#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {
class App;
}

// What the preference and device commands call in the engine's modules (audio, sounds, the dictation
// lifecycle, the web-app theme). The shell's set-up manages one `EngineCalls` in the App with each
// member bound to its module; tests bind fakes. A member left empty does nothing (a list is empty, a
// probe fails, nothing is active). Every member is called on the main thread.
namespace commands {

// One input device as the audio host lists it (audio::MicrophoneDevice).
struct InputDevice {
    std::string id;
    std::string name;
    bool is_default = false;
    bool operator==(const InputDevice&) const = default;
};

// The dictation on the air, as these commands read it under the active-dictation lock.
struct ActiveFlags {
    bool latched = false;
    bool paused = false;
};

struct EngineCalls {
    // audio::list_microphones on the program's audio host.
    std::function<std::vector<InputDevice>()> list_microphones;
    // audio::probe_microphone: opens the default input device for a moment.
    std::function<bool()> probe_microphone;
    // dictation::prepare_microphone.
    std::function<void()> prepare_microphone;
    // sounds::play_cue with the start cue.
    std::function<void()> play_start_cue;
    // The active dictation's flags, or nothing when none is on the air.
    std::function<std::optional<ActiveFlags>()> active_dictation;
    // dictation::set_paused.
    std::function<void(bool paused)> set_paused;
    // webapp::apply_theme_setting.
    std::function<void()> apply_theme_setting;
};

// The App's calls, or an empty set when set-up has not managed any.
const EngineCalls& engine_calls(shell::App& app);

} // namespace commands
