#include "dictation/lifecycle.hpp"

#include "base/durations.hpp"
#include "base/log.hpp"
#include "dictation/finish_task.hpp"
#include "dictation/paste_turn.hpp"
#include "dictation/readiness.hpp"
#include "dictation/start_task.hpp"
#include "overlay/bar_window.hpp"
#include "shell/app.hpp"
#include "sounds/cue.hpp"
#include "state/app_state.hpp"
#include "stream/live_stream.hpp"
#include "ui/main_window.hpp"

namespace dictation {

namespace {

auto log() { return base::log::logger(LOG_TARGET); }

platform::WindowHandle front_window(shell::App& app, std::string& description) {
    auto& windows = *app.services().desktop.windows;
    const platform::WindowHandle front = windows.foreground_window();
    description = platform::describe_window(windows, front);
    return front;
}

// Centred on the monitor under the cursor (else the primary one), 96 logical pixels above its bottom.
void place_bar(shell::App& app) {
    auto window = overlay::bar_window(app);
    if (!window) {
        return;
    }
    overlay::PICKER_OPEN.exchange(false);
    (void)(*window)->set_size({overlay::BAR_WIDTH, overlay::BAR_HEIGHT});
    if (auto monitor = bar_monitor(app)) {
        (void)(*window)->set_position(bar_position(*monitor));
    }
    if ((*window)->show()) {
        (void)(*window)->set_always_on_top(true);
        overlay::update_escape(app);
    }
}

// The finish `id` for the dictation taken off the air (none: nothing was on the air).
void finish_taken(shell::App& app, bool deliver, std::uint64_t id, std::shared_ptr<ActiveDictation> active) {
    auto& state = app.state<AppState>();
    overlay::update_escape(app); // off the air: a copy offer or a failure leaves Escape to the applications
    if (!active) {
        log()->info("finish (deliver {}): nothing on the air", deliver);
        state.released_early.store(false);
        overlay::hide_bar(app);
        emit_state(app, {DictationStatus::Idle, std::nullopt});
        prepare_microphone(app);
        return;
    }
    log()->info("finish: {}", deliver ? "delivering" : "discarding");
    if (!deliver) {
        active->capture = audio::Capture();
        active->live.reset();
        play_cue(app, sounds::Cue::Discard);
        overlay::hide_bar(app);
        emit_state(app, {DictationStatus::Idle, std::nullopt});
        prepare_microphone(app);
        return;
    }
    const bool live = active->live && active->live->live && active->live->live->load();
    emit_state(app, {DictationStatus::Processing,
                     live ? std::optional<std::string>("Finishing\xE2\x80\xA6") : std::nullopt});
    auto [own_turn, receiver] = make_paste_turn(app.runtime().executor());
    auto previous = state.paste_turn.replace(std::move(receiver));
    FinishInputs inputs{
        .previous_turn = std::move(previous),
        .own_turn = std::move(own_turn),
        .capture = std::move(active->capture),
        .app = &app,
        .recording = active->recording,
        .live = active->live,
        .dictation = active->dictation,
        .finish_id = id,
        .target = active->target,
        .latched = active->latched,
    };
    active.reset(); // the paused flag goes with it
    app.runtime().spawn(finish_task(std::move(inputs)), "the finish task");
}

} // namespace

std::string_view status_name(DictationStatus status) {
    switch (status) {
    case DictationStatus::Idle:
        return "idle";
    case DictationStatus::Preparing:
        return "preparing";
    case DictationStatus::Listening:
        return "listening";
    case DictationStatus::Paused:
        return "paused";
    case DictationStatus::Processing:
        return "processing";
    case DictationStatus::Pasted:
        return "pasted";
    case DictationStatus::Error:
        return "error";
    }
    return "idle";
}

nlohmann::json StateEvent::to_json() const {
    nlohmann::json out;
    out["status"] = status_name(status);
    if (message) {
        out["message"] = *message;
    }
    return out;
}

std::optional<shell::Monitor> bar_monitor(shell::App& app) {
    if (auto cursor = app.cursor_position()) {
        for (const auto& monitor : app.monitors()) {
            const std::int64_t left = monitor.position.x;
            const std::int64_t top = monitor.position.y;
            if (cursor->x >= left && cursor->x < left + std::int64_t{monitor.size.width} &&
                cursor->y >= top && cursor->y < top + std::int64_t{monitor.size.height}) {
                return monitor;
            }
        }
    }
    return app.primary_monitor();
}

shell::LogicalPosition bar_position(const shell::Monitor& monitor) {
    const double s = monitor.scale_factor;
    return {monitor.position.x / s + (monitor.size.width / s - overlay::BAR_WIDTH) * 0.5,
            monitor.position.y / s + monitor.size.height / s - overlay::BAR_HEIGHT - 96};
}

void on_gesture(shell::App& app, hotkey::Gesture gesture) {
    auto& state = app.state<AppState>();
    struct Seen {
        bool active = false;
        bool latched = false;
        bool starting = false;
    };
    const Seen seen = state.active.with([&](std::shared_ptr<ActiveDictation>& active) {
        Seen s{active != nullptr, active != nullptr && active->latched, state.starting.load()};
        if (gesture == hotkey::Gesture::HoldEnd && !s.active && s.starting) {
            // The start task swaps this flag under the same lock, so the release is never lost.
            state.released_early.store(true);
        }
        return s;
    });
    log()->info("gesture {}: active {}, starting {}", hotkey::gesture_name(gesture), seen.active,
                seen.starting);
    switch (gesture) {
    case hotkey::Gesture::HoldStart:
        if (!seen.active && !seen.starting) {
            start(app, false);
        }
        break;
    case hotkey::Gesture::HoldEnd:
        if (seen.active && !seen.latched) {
            finish(app, true);
        }
        break;
    case hotkey::Gesture::DoubleTap:
        if (seen.active || seen.starting) {
            finish(app, true);
        } else {
            start(app, true);
        }
        break;
    case hotkey::Gesture::Tap:
        if (seen.active || seen.starting) {
            finish(app, true);
        }
        break;
    }
}

void start(shell::App& app, bool latched) {
    auto& state = app.state<AppState>();
    const auto [signed_in, onboarded, pinned] = state.settings.with([](const Settings& s) {
        return std::tuple(s.account_email.has_value(), s.onboarding_complete,
                          ServiceAccount{s.base_url, s.account_email});
    });
    if (!signed_in) {
        ui::show_main(app, "sign-in");
        return;
    }
    if (!onboarded) {
        ui::show_main(app, "onboarding");
        return;
    }
    if (state.starting.exchange(true)) {
        log()->info("start ignored: one is already on its way");
        return;
    }
    if (state.active.with([](const std::shared_ptr<ActiveDictation>& a) { return a != nullptr; })) {
        state.starting.store(false);
        log()->info("start ignored: one is already running");
        return;
    }
    // An update is replacing the program and will restart it, which would cut a recording off. Tested
    // after `starting` is set, as the install tests `starting` after its flag: one of them sees the other.
    if (state.update_installing.load()) {
        state.starting.store(false);
        log()->info("start refused: an update is installing");
        const std::uint64_t id = state.generation.fetch_add(1) + 1;
        place_bar(app);
        app.runtime().spawn(show_failure(app, UPDATE_INSTALLING, id), "the refused start");
        return;
    }
    state.pending_latched.set(latched);
    std::string description;
    const platform::WindowHandle target = front_window(app, description);
    log()->info("start: the front window is {}", description);
    const std::uint64_t id = take_bar(app);
    state.current_dictation.store(id);
    state.last_text.set(std::nullopt);
    state.released_early.store(false);
    play_cue(app, sounds::Cue::Start);
    place_bar(app);
    emit_state(app, {DictationStatus::Preparing, std::nullopt});
    app.runtime().spawn(start_task(app, target, latched, DictationStart{id, std::move(pinned)}),
                        "the start task");
}

void finish(shell::App& app, bool deliver) {
    auto& state = app.state<AppState>();
    const std::uint64_t id = take_bar(app);
    finish_taken(app, deliver, id, state.active.take());
}

void deliver_on_main(shell::App& app, std::uint64_t id) {
    auto& state = app.state<AppState>();
    auto on_air = [&] {
        return state.active.with(
            [&](const std::shared_ptr<ActiveDictation>& a) { return a && a->dictation.id == id; });
    };
    if (!on_air()) {
        return; // that dictation is already finishing, or gone
    }
    const std::uint64_t finish_id = take_bar(app);
    auto taken = state.active.with([&](std::shared_ptr<ActiveDictation>& a) {
        return a && a->dictation.id == id ? std::exchange(a, nullptr) : nullptr;
    });
    if (taken) {
        finish_taken(app, true, finish_id, std::move(taken));
    }
}

void discard_on_main(shell::App& app) { finish(app, false); }

bool on_escape(shell::App& app) {
    auto& state = app.state<AppState>();
    const bool busy =
        state.active.with([](const std::shared_ptr<ActiveDictation>& a) { return a != nullptr; }) ||
        state.starting.load();
    if (!busy) {
        return false;
    }
    app.post_main([&app] { discard_on_main(app); });
    return true;
}

void set_paused(shell::App& app, bool paused) {
    app.state<AppState>().active.with([&](const std::shared_ptr<ActiveDictation>& a) {
        if (a && a->paused) {
            a->paused->store(paused);
        }
    });
    emit_state(app, {paused ? DictationStatus::Paused : DictationStatus::Listening, std::nullopt});
}

void abort(shell::App& app) {
    app.state<AppState>().active.with([](std::shared_ptr<ActiveDictation>& a) {
        if (a) {
            a->capture = audio::Capture();
            a->live.reset();
            a.reset();
        }
    });
}

bool is_current(shell::App& app, std::uint64_t id) { return app.state<AppState>().generation.load() == id; }

std::uint64_t take_bar(shell::App& app) {
    auto& state = app.state<AppState>();
    std::lock_guard lock(state.bar);
    return state.generation.fetch_add(1) + 1;
}

bool change_bar_if_current(shell::App& app, std::uint64_t id, const std::function<void()>& change) {
    auto& state = app.state<AppState>();
    std::lock_guard lock(state.bar);
    if (state.generation.load() != id) {
        return false;
    }
    change();
    return true;
}

void hide_bar_if_current(shell::App& app, std::uint64_t id) {
    app.post_main([&app, id] {
        change_bar_if_current(app, id, [&app] {
            overlay::hide_bar(app);
            emit_state(app, {DictationStatus::Idle, std::nullopt});
        });
    });
}

base::Task<void>
show_failure(shell::App& app, std::string message, std::uint64_t id, std::optional<std::string> offer) {
    const bool shown = change_bar_if_current(app, id, [&] {
        if (offer) {
            app.state<AppState>().last_text.set(std::move(*offer));
        }
        play_cue(app, sounds::Cue::Error);
        emit_state(app, {DictationStatus::Error, std::move(message)});
    });
    if (!shown) {
        log()->warn("a newer dictation has the bar; this failure is not shown on it");
        co_return;
    }
    co_await base::sleep_for(base::durations().failure_shown);
    hide_bar_if_current(app, id);
}

base::Task<void> show_failure(shell::App& app, std::string message, std::uint64_t id) {
    return show_failure(app, std::move(message), id, std::nullopt);
}

void emit_state(shell::App& app, const StateEvent& event) {
    (void)app.emit("dictation://state", event.to_json());
}

} // namespace dictation
