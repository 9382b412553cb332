/*
 * Builds the closures through which the keyboard hook and the gesture tracker reach the engine.
 * Keys go in on the hook thread, and the resulting gestures come back through the main thread's
 * queue. Each closure holds the engine by reference, so the engine must outlive them all.
 */
#include "lib/hotkey_callbacks.hpp"

#include "dictation/lifecycle.hpp"
#include "dictation/readiness.hpp"
#include "overlay/bar_window.hpp"
#include "shell/app.hpp"

namespace lib {

hotkey::GestureTracker::BusyQuery is_dictation_busy(dictation::Engine& engine) {
    return [&engine] { return dictation::is_busy(engine.state); };
}

hotkey::GestureTracker::Sink dispatch_gesture(dictation::Engine& engine) {
    return [&engine](hotkey::Gesture gesture) {
        engine.app.post_main([&engine, gesture] { dictation::on_gesture(engine, gesture); });
    };
}

hotkey::KeyCallback on_hotkey_key(dictation::Engine& engine) {
    return [&engine](bool pressed, std::optional<std::uint32_t> time) {
        if (pressed) {
            dictation::warm_microphone(engine);
        }
        // While there is no tracker the event is dropped, though a press has already warmed the
        // microphone.
        auto tracker = engine.state.tracker.get();
        if (tracker) {
            hotkey::track_key(tracker, pressed, time);
        }
    };
}

hotkey::EscapeCallback on_escape_key(dictation::Engine& engine) {
    return [&engine] {
        if (overlay::PICKER_OPEN.load()) {
            static_cast<void>(engine.app.emit("dictation://close-picker", nullptr));
            return true;
        }
        return dictation::on_escape(engine);
    };
}

} // namespace lib
