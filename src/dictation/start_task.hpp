#pragma once

#include "base/runtime.hpp"
#include "dictation/lifecycle.hpp"
#include "platform/foreground.hpp"

#include <cstdint>
#include <string>

namespace shell {
class App;
}

namespace dictation {

struct AppState;

// The Settings language, else the cached bootstrap record's default language, else "en-US".
std::string recognition_language(AppState& state);

// The asynchronous half of a start: live recognition, the microphone, the recording sink, and the
// dictation on the air (or abandoned when a finish came first, or its failure shown on the bar).
// Clears AppState.starting whatever happens.
base::Task<void> start_task(
    shell::App& app, platform::WindowHandle target, bool latched, DictationStart dictation);

} // namespace dictation
