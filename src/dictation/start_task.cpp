#include "dictation/start_task.hpp"

#include "account/account_preferences.hpp"
#include "api/records.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "dictation/readiness.hpp"
#include "overlay/bar_window.hpp"
#include "shell/app.hpp"
#include "sounds/cue.hpp"
#include "state/app_state.hpp"
#include "stream/live_stream.hpp"
#include "ui/main_window.hpp"

namespace dictation {

namespace {

auto log() { return base::log::logger(LOG_TARGET); }

base::Task<void> show_start_failure(shell::App& app, base::Error error, std::uint64_t id) {
    auto& state = app.state<AppState>();
    log()->error("could not start dictation: {:#}", error);
    play_cue(app, sounds::Cue::Error);
    emit_state(app, {DictationStatus::Error, error.message()});
    if (!state.settings.with([](const Settings& s) { return s.account_email.has_value(); })) {
        ui::show_main(app, "sign-in");
    }
    co_await base::sleep_for(base::durations().failure_shown);
    const bool idle =
        state.active.with([](const std::shared_ptr<ActiveDictation>& a) { return a == nullptr; });
    if (idle) {
        change_bar_if_current(app, id, [&app] {
            overlay::hide_bar(app);
            emit_state(app, {DictationStatus::Idle, std::nullopt});
        });
    }
}

} // namespace

std::string recognition_language(AppState& state) {
    std::string language = state.settings.with([](const Settings& s) { return s.language; });
    if (!language.empty()) {
        return language;
    }
    auto bootstrap = state.bootstrap.get();
    if (bootstrap && !bootstrap->default_language.empty()) {
        return bootstrap->default_language;
    }
    return "en-US";
}

base::Task<void>
start_task(shell::App& app, platform::WindowHandle target, bool latched, DictationStart dictation) {
    auto& state = app.state<AppState>();
    const std::uint64_t id = dictation.id;
    auto recording = std::make_shared<base::Guarded<Samples>>();
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto capped = std::make_shared<std::atomic<bool>>(false);

    auto live = stream::start(app, id, recognition_language(state));
    auto microphone = state.settings.with([](const Settings& s) {
        return s.microphone ? std::optional<std::string>(s.microphone->id) : std::nullopt;
    });

    // The microphone may take seconds to open: wait for it on the blocking pool, not on a worker.
    // WORKAROUND: g++ 12 destroys a lambda temporary in a co_await expression twice; name it first.
    auto take = [&app, microphone] { return take_warm_capture(app, microphone); };
    auto opened = co_await base::run_blocking(app.runtime().blocking(), std::move(take));
    base::Result<audio::Capture> capture =
        opened ? std::move(*opened)
               : base::Result<audio::Capture>(base::failf("the microphone task failed: {}", opened.error()));
    if (!capture) {
        live.reset();
        state.starting.store(false);
        overlay::update_escape(app);
        co_await show_start_failure(app, std::move(capture.error()), id);
        co_return;
    }

    RecordingSink sink{&app, id, paused, recording, capped, live};
    audio::attach_sink(
        *capture, [sink](audio::AudioChunk chunk) { on_chunk(sink, std::move(chunk)); },
        [recording, live](std::vector<std::int16_t> preroll) {
            flush_preroll(recording, live, std::move(preroll));
        });

    auto on_air = std::make_shared<ActiveDictation>(ActiveDictation{
        .capture = std::move(*capture),
        .recording = recording,
        .paused = paused,
        .live = live,
        .target = target,
        .latched = latched,
        .dictation = std::move(dictation),
    });
    // The id test, the store and the swap of the early-release flag are one hold of the lock, which
    // the gesture handler takes too, so a release that comes just now is either seen here or finds
    // the dictation on the air.
    std::optional<bool> released_early;
    state.active.with([&](std::shared_ptr<ActiveDictation>& active) {
        if (state.generation.load() == id) {
            active = on_air;
            released_early = state.released_early.exchange(false);
        }
    });
    if (!released_early) {
        // A finish came first: the dictation's capture stops with its last reference.
        on_air.reset();
        state.starting.store(false);
        overlay::update_escape(app);
        co_return;
    }
    on_air.reset();
    emit_state(app, {DictationStatus::Listening, std::nullopt});
    if (*released_early && !latched) {
        finish(app, true);
    } else {
        app.runtime().spawn(refresh_dictation_settings(app), "the dictation-settings refresh");
    }
    state.starting.store(false);
    overlay::update_escape(app);
}

} // namespace dictation
