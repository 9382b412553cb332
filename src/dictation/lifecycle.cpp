/*
 * Decides what a gesture, Escape or the recording cap does to the current dictation. Two pieces of
 * state steer it: `starting`, claimed by an accepted start, and `active`, which holds the
 * dictation on the air. A start claims the flag, takes the bar and spawns the start task; a finish
 * takes the bar, removes the dictation from `active`, and either drops it or moves its parts into
 * the finish task. Taking it out under the lock gives each dictation to one finisher.
 */
#include "dictation/lifecycle.hpp"

#include "base/log.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/bar.hpp"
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

// Reads the handle once and describes that same handle, so the log names the very window that is
// kept as the paste target.
platform::WindowHandle front_window(Engine& engine, std::string& description) {
    auto& windows = *engine.services.desktop.windows;
    const platform::WindowHandle front = windows.foreground_window();
    description = platform::describe_window(windows, front);
    return front;
}

// The finish `id` for the dictation taken off the air (none: nothing was on the air).
void finish_taken(Engine& engine, bool deliver, std::uint64_t id, std::shared_ptr<ActiveDictation> active) {
    auto& state = engine.state;
    overlay::update_escape(
        engine); // off the air: a copy offer or a failure leaves Escape to the applications
    // A tap or Escape during a start also ends up here, as the dictation is not in `active` yet.
    // The bar is hidden, and the number drawn by the finish has already outdated the one that
    // start holds.
    if (!active) {
        log()->info("finish (deliver {}): nothing on the air", deliver);
        state.released_early.store(false);
        hide_now(engine);
        prepare_microphone(engine);
        return;
    }
    log()->info("finish: {}", deliver ? "delivering" : "discarding");
    if (!deliver) {
        // The microphone stops first, then the live stream is let go. The samples are never taken
        // from the recording, so nothing is transcribed, pasted or kept in the history.
        active->capture = audio::Capture();
        active->live.reset();
        play_cue(engine, sounds::Cue::Discard);
        hide_now(engine);
        prepare_microphone(engine);
        return;
    }
    // Three conditions: there is a stream, it has a flag, and the flag is set. Otherwise the bar
    // shows the status without a message.
    const bool live = active->live && active->live->live && active->live->live->load();
    emit_state(engine, {DictationStatus::Processing,
                        live ? std::optional<std::string>("Finishing\xE2\x80\xA6") : std::nullopt});
    auto [own_turn, receiver] = make_paste_turn(engine.app.runtime().executor());
    // Links the pastes into a chain. When A, B and C finish in that order, B receives A's receiver
    // and leaves its own for C, so each waits for the one before it. The first one gets an empty
    // receiver and waits for nobody.
    auto previous = state.paste_turn.replace(std::move(receiver));
    // The bar owner is the number drawn by this finish, not the dictation's id, which the finish
    // has just outdated. The work marker is created before the task is spawned, so an update's
    // restart finds no gap between the two.
    FinishInputs inputs{
        .previous_turn = std::move(previous),
        .own_turn = std::move(own_turn),
        .capture = std::move(active->capture),
        .engine = &engine,
        .recording = active->recording,
        .live = active->live,
        .dictation = active->dictation,
        .bar_owner = id,
        .work = std::make_shared<const FinishingWork>(state),
    };
    active.reset(); // the paused flag goes with it
    engine.app.runtime().spawn(finish_task(std::move(inputs)), "the finish task");
}

} // namespace

void on_gesture(Engine& engine, hotkey::Gesture gesture) {
    auto& state = engine.state;
    struct Seen {
        bool active = false;
        bool latched = false;
        bool starting = false;
    };
    // Both states are read in one step under the lock, but acted on after it is released, because
    // start and finish lock `active` themselves.
    const Seen seen = state.active.with([&](std::shared_ptr<ActiveDictation>& active) {
        Seen s{active != nullptr, active != nullptr && active->dictation.latched, state.starting.load()};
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
            start(engine, false);
        }
        break;
    case hotkey::Gesture::HoldEnd:
        // Letting go ends a held dictation only. A latched one goes on until a tap or a double
        // tap, and a release during a start has been noted above for the start task.
        if (seen.active && !seen.latched) {
            finish(engine, true);
        }
        break;
    case hotkey::Gesture::DoubleTap:
        // A double tap toggles: it ends whatever is running or on its way, else it starts a
        // latched dictation. A single tap can end one but never starts one.
        if (seen.active || seen.starting) {
            finish(engine, true);
        } else {
            start(engine, true);
        }
        break;
    case hotkey::Gesture::Tap:
        if (seen.active || seen.starting) {
            finish(engine, true);
        }
        break;
    }
}

void start(Engine& engine, bool latched) {
    auto& state = engine.state;
    // Read in one access, so the pinned address and e-mail are the same ones the sign-in test saw.
    const auto [signed_in, onboarded, pinned] = state.settings.with([](const Settings& s) {
        return std::tuple(s.account_email.has_value(), s.onboarding_complete,
                          ServiceAccount{s.base_url, s.account_email});
    });
    if (!signed_in) {
        ui::show_main(engine.app, "sign-in");
        return;
    }
    if (!onboarded) {
        ui::show_main(engine.app, "onboarding");
        return;
    }
    // Of two starts at the same moment, one gets false here and goes on. From this point each way
    // out that spawns no start task must clear the flag again, or no later start would be
    // accepted.
    if (state.starting.exchange(true)) {
        log()->info("start ignored: one is already on its way");
        return;
    }
    // Tested after the flag is claimed. In the other order, a start that completed between the two
    // tests would go unnoticed and a second recording could begin.
    if (state.active.with([](const std::shared_ptr<ActiveDictation>& a) { return a != nullptr; })) {
        state.starting.store(false);
        log()->info("start ignored: one is already running");
        return;
    }
    // An update is replacing the program and will restart it, which would cut a recording off. Tested
    // after `starting` is set, as the install tests `starting` after its flag: one of them sees the other.
    if (state.update_applying.load()) {
        state.starting.store(false);
        log()->info("start refused: an update is installing");
        // The refusal needs a number of its own, since show_failure shows nothing for an id that
        // does not own the bar, and it needs the bar's window on screen.
        const std::uint64_t id = take_bar(engine);
        place_bar(engine);
        engine.app.runtime().spawn(show_failure(engine, UPDATE_INSTALLING, id), "the refused start");
        return;
    }
    state.pending_latched.set(latched);
    std::string description;
    // Read before the bar is placed, so that showing the bar's window cannot change which window
    // gets the text.
    const platform::WindowHandle target = front_window(engine, description);
    log()->info("start: the front window is {}", description);
    // One number serves as the dictation's id and as its claim on the bar. The first use lasts as
    // long as the dictation; the second ends with the next draw.
    const std::uint64_t id = take_bar(engine);
    state.current_dictation.store(id);
    // An earlier dictation's copy offer and early release must not carry over into this one.
    state.last_text.set(std::nullopt);
    state.released_early.store(false);
    play_cue(engine, sounds::Cue::Start);
    place_bar(engine);
    emit_state(engine, {DictationStatus::Preparing, std::nullopt});
    // The start task and its recording sink reach back only through these two calls.
    auto released_early = [&engine] { finish(engine, true); };
    // Posted with the id, so a call that runs late, after this dictation has ended, cannot stop a
    // newer one.
    auto at_cap = [&engine, id] { engine.app.post_main([&engine, id] { deliver_on_main(engine, id); }); };
    engine.app.runtime().spawn(
        start_task(engine, DictationStart{id, std::move(pinned), target, latched}, released_early, at_cap),
        "the start task");
}

void finish(Engine& engine, bool deliver) {
    auto& state = engine.state;
    // The bar is taken before the dictation leaves `active`. A pending hide from an older step
    // would otherwise find nothing on the air while its number was still the newest.
    const std::uint64_t id = take_bar(engine);
    finish_taken(engine, deliver, id, state.active.take());
}

void deliver_on_main(Engine& engine, std::uint64_t id) {
    auto& state = engine.state;
    auto on_air = [&] {
        return state.active.with(
            [&](const std::shared_ptr<ActiveDictation>& a) { return a && a->dictation.id == id; });
    };
    // Tested before the bar is taken: a draw for a dictation already finishing would outdate that
    // finish, and it could no longer show its result.
    if (!on_air()) {
        return; // that dictation is already finishing, or gone
    }
    const std::uint64_t owner = take_bar(engine);
    // Tested again under the lock, since another finish may have come in between. If 7 reached its
    // cap but 9 is now on the air, 9 stays where it is.
    auto taken = state.active.with([&](std::shared_ptr<ActiveDictation>& a) {
        return a && a->dictation.id == id ? std::exchange(a, nullptr) : nullptr;
    });
    if (taken) {
        finish_taken(engine, true, owner, std::move(taken));
    }
}

void discard_on_main(Engine& engine) { finish(engine, false); }

bool on_escape(Engine& engine) {
    auto& state = engine.state;
    const bool busy =
        state.active.with([](const std::shared_ptr<ActiveDictation>& a) { return a != nullptr; }) ||
        state.starting.load();
    if (!busy) {
        return false;
    }
    // The answer is returned at once and the discarding runs later. If the dictation has ended by
    // then, finish finds `active` empty and handles that.
    engine.app.post_main([&engine] { discard_on_main(engine); });
    return true;
}

void set_paused(Engine& engine, bool paused) {
    engine.state.active.with([&](const std::shared_ptr<ActiveDictation>& a) {
        if (a && a->paused) {
            // The capture is left open during a pause; just the shared flag changes.
            a->paused->store(paused);
        }
    });
    emit_state(engine, {paused ? DictationStatus::Paused : DictationStatus::Listening, std::nullopt});
}

void abort(Engine& engine) {
    // Ends the dictation without a cue, a bar change or a finish task. The capture and stream are
    // released explicitly, because another holder of the shared pointer could otherwise keep the
    // microphone open.
    engine.state.active.with([](std::shared_ptr<ActiveDictation>& a) {
        if (a) {
            a->capture = audio::Capture();
            a->live.reset();
            a.reset();
        }
    });
}

} // namespace dictation
