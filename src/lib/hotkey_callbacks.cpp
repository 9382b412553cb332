#include "lib/hotkey_callbacks.hpp"

#include "dictation/lifecycle.hpp"
#include "dictation/readiness.hpp"
#include "state/app_state.hpp"
#include "overlay/bar_window.hpp"
#include "shell/app.hpp"

namespace lib {

hotkey::GestureTracker::BusyQuery is_dictation_busy(shell::App& app) {
    return [&app] { return dictation::is_busy(app.state<dictation::AppState>()); };
}

hotkey::GestureTracker::Sink dispatch_gesture(shell::App& app) {
    return [&app](hotkey::Gesture gesture) {
        app.post_main([&app, gesture] { dictation::on_gesture(app, gesture); });
    };
}

hotkey::KeyCallback on_hotkey_key(shell::App& app) {
    return [&app](bool pressed) {
        if (pressed) {
            dictation::warm_microphone(app);
        }
        auto tracker = app.state<dictation::AppState>().tracker.get();
        if (tracker) {
            hotkey::track_key(tracker, pressed);
        }
    };
}

hotkey::EscapeCallback on_escape_key(shell::App& app) {
    return [&app] {
        if (overlay::PICKER_OPEN.load()) {
            static_cast<void>(app.emit("dictation://close-picker", nullptr));
            return true;
        }
        return dictation::on_escape(app);
    };
}

} // namespace lib
