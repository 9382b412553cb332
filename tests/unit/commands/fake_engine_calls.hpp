#pragma once

#include "commands/engine_calls.hpp"
#include "shell/app.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace test {

// The engine as the preference and device commands see it, scripted by the test; records each call.
struct FakeEngine {
    std::vector<commands::InputDevice> devices;
    bool probe_succeeds = true;
    std::optional<commands::ActiveFlags> active;

    int probes = 0;
    int prepares = 0;
    int cues = 0;
    int theme_pushes = 0;
    std::vector<bool> paused_calls;

    // Manages the calls in the app; the fake must outlive it.
    void bind(shell::App& app) {
        auto calls = std::make_shared<commands::EngineCalls>();
        calls->list_microphones = [this] { return devices; };
        calls->probe_microphone = [this] {
            ++probes;
            return probe_succeeds;
        };
        calls->prepare_microphone = [this] { ++prepares; };
        calls->play_start_cue = [this] { ++cues; };
        calls->active_dictation = [this] { return active; };
        calls->set_paused = [this](bool paused) { paused_calls.push_back(paused); };
        calls->apply_theme_setting = [this] { ++theme_pushes; };
        app.manage(calls);
    }
};

} // namespace test
