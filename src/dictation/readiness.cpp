/*
 * Keeps a microphone at hand in two stages: prepare parks an idle capture in state.prepared, and
 * the next key press uses it up to start the one in state.warm, which a starting dictation then
 * takes. A warm microphone that nobody takes is dropped by the reaper, which prepares a new idle
 * one, so the cycle begins again. Each stage has a fallback, down to opening the device from
 * nothing. Slots are emptied under their locks, and a capture that is no longer wanted is moved
 * out first where its release could be slow.
 */
#include "dictation/readiness.hpp"

#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"

#include <thread>
#include <utility>

namespace dictation {

namespace {

auto logger() { return base::log::logger("orvane_desktop_lib::dictation"); }

// How often the reaper looks at the warm microphone's deadline. It runs only while a warm microphone is
// kept after a gesture, and ends with it, so the waiting program is not woken by it.
constexpr std::chrono::milliseconds REAPER_PERIOD{150};

using Clock = std::chrono::steady_clock;

std::optional<std::string> chosen_microphone(const Settings& settings) {
    return settings.microphone ? std::optional<std::string>(settings.microphone->id) : std::nullopt;
}

base::Result<audio::Capture> fresh_capture(const std::shared_ptr<platform::AudioHost>& host,
                                           const std::optional<std::string>& microphone_id) {
    auto prepared = audio::prepare_capture(host, microphone_id);
    if (!prepared) {
        return base::fail(std::move(prepared.error()));
    }
    return audio::start_capture(*host, std::move(*prepared));
}

void run_warm_thread(std::shared_ptr<platform::AudioHost> host,
                     audio::Sender<base::Result<audio::Capture>> result,
                     std::optional<audio::PreparedCapture> prepared,
                     std::optional<std::string> microphone_id) {
    // When nobody waits any more the capture is dropped here, which stops it.
    result.send(open_capture(host, std::move(prepared), microphone_id));
}

// Declared ahead because the reaper below ends by preparing again.
void prepare(AppState& state, std::shared_ptr<platform::AudioHost> host);

// The reaper and the prepare thread are detached and may outlive the state (a quit while they run):
// they touch it only in visits of its tenancy, and never through the engine record.
void run_warm_reaper(AppState& state,
                     std::shared_ptr<platform::AudioHost> host,
                     base::Tenancy::Ticket ticket) {
    for (;;) {
        std::this_thread::sleep_for(REAPER_PERIOD);
        bool watching = false;
        // Each return inside the visit that leaves `watching` false also ends the thread; only a
        // warm microphone still within its deadline keeps the loop going.
        const bool visited = ticket.visit([&] {
            std::shared_ptr<WarmMicrophone> expired;
            const bool empty = state.warm.with([&](std::shared_ptr<WarmMicrophone>& warm) {
                if (!warm) {
                    return true;
                }
                // The deadline is read anew at each look, since a later key press may have moved
                // it. With a keep of 1.6 s and a look every 150 ms, an untouched microphone is
                // dropped at about 1.65 s, the eleventh look.
                if (Clock::now() >= warm->deadline) {
                    // Moving it out under the lock means a dictation can no longer take it, while
                    // the drop itself waits until the lock is free.
                    expired = std::move(warm);
                }
                return false;
            });
            if (empty) {
                return;
            }
            if (expired) {
                // The expired capture is let go before prepare asks for a device again.
                expired.reset();
                prepare(state, host);
                return;
            }
            watching = true;
        });
        if (!visited || !watching) {
            return;
        }
    }
}

void run_prepare_thread(AppState& state,
                        const std::shared_ptr<platform::AudioHost>& host,
                        std::optional<std::string> microphone_id,
                        const base::Tenancy::Ticket& ticket) {
    // The slow device work needs only the host and the id, so it is done before the visit and not
    // within it.
    auto prepared = audio::prepare_capture(host, microphone_id);
    ticket.visit([&] {
        // Cleared before the outcome is looked at, so a failure or a busy state does not block
        // later preparations.
        state.preparing.store(false);
        if (!prepared) {
            logger()->warn("could not prepare the microphone ahead of time: {:#}", prepared.error());
            return;
        }
        if (is_busy(state)) {
            return; // a dictation is starting or on the air: it opened its own
        }
        auto replaced = state.prepared.replace(PreparedSlot{
            std::make_shared<audio::PreparedCapture>(std::move(*prepared)), std::move(microphone_id)});
        // `replaced` is dropped here, outside the lock.
    });
    // Unvisited, the state is gone: `prepared` goes here and releases its device.
}

void prepare(AppState& state, std::shared_ptr<platform::AudioHost> host) {
    if (is_busy(state)) {
        return;
    }
    // Both settings are read in one hold of the lock, so they belong to the same moment.
    auto [onboarded, microphone_id] = state.settings.with(
        [](const Settings& s) { return std::pair(s.onboarding_complete, chosen_microphone(s)); });
    if (!onboarded) {
        return;
    }
    std::optional<PreparedSlot> other;
    // A capture already prepared for the chosen microphone is left alone. One for another
    // microphone is moved out and released below, outside the lock and before the new one is
    // opened.
    const bool ready = state.prepared.with([&](std::optional<PreparedSlot>& slot) {
        if (slot && slot->microphone_id == microphone_id) {
            return true;
        }
        other = std::exchange(slot, std::nullopt);
        return false;
    });
    other.reset();
    // The exchange claims the single prepare thread: whoever finds the flag already set leaves.
    // When a capture is ready the exchange is not reached, so the flag stays untouched.
    if (ready || state.preparing.exchange(true)) {
        return;
    }
    auto spawned = audio::spawn_thread("orvane-prepare", [&state, host = std::move(host), microphone_id,
                                                          ticket = state.tenancy.ticket()]() mutable {
        run_prepare_thread(state, host, std::move(microphone_id), ticket);
    });
    if (!spawned) {
        // No thread will run to clear the flag, and left set it would turn away every later
        // preparation.
        state.preparing.store(false);
        logger()->warn("could not prepare the microphone: {:#}", spawned.error());
    }
}

} // namespace

void warm_microphone(Engine& engine) {
    auto& state = engine.state;
    if (is_busy(state)) {
        return;
    }
    auto microphone_id = state.settings.with(chosen_microphone);
    auto host = engine.services.audio.shared();

    std::shared_ptr<WarmMicrophone> stored;
    // Looking and storing are one hold of the lock, so two presses cannot both open a microphone.
    // Presses at 0 s and 1 s share one, whose deadline moves from 1.6 s to 2.6 s.
    state.warm.with([&](std::shared_ptr<WarmMicrophone>& warm) {
        const auto deadline = Clock::now() + base::durations().warm_keep;
        if (warm) {
            warm->deadline = deadline;
            return;
        }
        auto [sender, receiver] = audio::make_channel<base::Result<audio::Capture>>();
        // This locks state.prepared while state.warm is held. Code that needs both must take them
        // in this order, or the two could deadlock.
        auto prepared = take_prepared_capture(state, microphone_id);
        auto spawned =
            audio::spawn_thread("orvane-warm", [host, sender = std::move(sender),
                                                prepared = std::move(prepared), microphone_id]() mutable {
                run_warm_thread(std::move(host), std::move(sender), std::move(prepared),
                                std::move(microphone_id));
            });
        if (!spawned) {
            logger()->warn("could not open the microphone ahead of the gesture: {}", spawned.error());
            return;
        }
        warm = std::make_shared<WarmMicrophone>(WarmMicrophone{std::move(receiver), microphone_id, deadline});
        // Set only when this call opened the microphone, which then needs a reaper; a press that
        // merely moved the deadline relies on the one already running.
        stored = warm;
    });
    if (!stored) {
        return;
    }

    auto reaper = audio::spawn_thread("orvane-warm-reaper", [&state, host, ticket = state.tenancy.ticket()] {
        run_warm_reaper(state, host, ticket);
    });
    if (!reaper) {
        logger()->warn("could not watch the warm microphone: {}", reaper.error());
        // Unwatched, it would record until some dictation took it: drop it now instead.
        std::shared_ptr<WarmMicrophone> dropped;
        state.warm.with([&](std::shared_ptr<WarmMicrophone>& warm) {
            // By now a dictation may have taken this microphone and another press stored its own,
            // so only the very one opened here is dropped.
            if (warm == stored) {
                dropped = std::move(warm);
            }
        });
        if (dropped) {
            dropped.reset();
            // `stored` is a second reference to the same microphone: until both are gone the
            // receiving end lives on and the capture would not stop.
            stored.reset();
            prepare_microphone(engine);
        }
    }
}

base::Result<audio::Capture> take_warm_capture(Engine& engine,
                                               const std::optional<std::string>& microphone_id) {
    auto& state = engine.state;
    auto host = engine.services.audio.shared();
    // Taking it empties the slot, which is also what tells the reaper to end.
    auto warm = state.warm.take();
    if (!warm) {
        return open_capture(host, take_prepared_capture(state, microphone_id), microphone_id);
    }
    if (warm->microphone_id != microphone_id) {
        logger()->info("the microphone changed while the key was down; opening the chosen one");
        return open_capture(host, take_prepared_capture(state, microphone_id), microphone_id);
    }
    auto delivered = warm->result.receive_for(base::durations().warm_open);
    // The value may itself be a failure. It is returned as it stands, because the warm thread has
    // already been through open_capture and its fallback.
    if (delivered.value) {
        return std::move(*delivered.value);
    }
    logger()->warn("the microphone opened on the key press was not ready; opening another");
    // The key press already emptied the prepared slot for the warm thread, so this goes straight
    // to a fresh capture.
    return fresh_capture(host, microphone_id);
    // `warm` goes here: a late warm capture stops as soon as it is delivered.
}

base::Result<audio::Capture> open_capture(const std::shared_ptr<platform::AudioHost>& host,
                                          std::optional<audio::PreparedCapture> prepared,
                                          const std::optional<std::string>& microphone_id) {
    // Starting uses up the prepared capture, so after a failure there is nothing to retry with and
    // a new one is prepared.
    if (prepared) {
        auto started = audio::start_capture(*host, std::move(*prepared));
        if (started) {
            return started;
        }
        logger()->warn("the prepared microphone would not start: {:#}", started.error());
    }
    return fresh_capture(host, microphone_id);
}

std::optional<audio::PreparedCapture> take_prepared_capture(AppState& state,
                                                            const std::optional<std::string>& microphone_id) {
    auto slot = state.prepared.take();
    // Two empty ids compare equal, so a capture prepared with no microphone chosen serves a
    // dictation that has none chosen either.
    if (!slot || !slot->capture || slot->microphone_id != microphone_id) {
        return std::nullopt; // one prepared for another microphone is dropped with `slot`
    }
    return std::move(*slot->capture);
}

void prepare_microphone(Engine& engine) { prepare(engine.state, engine.services.audio.shared()); }

void play_cue(Engine& engine, sounds::Cue cue) {
    const bool sounds_on = engine.state.settings.with([](const Settings& s) { return s.sounds; });
    if (sounds_on) {
        sounds::play_cue(engine.services.audio.shared(), cue);
    }
}

} // namespace dictation
