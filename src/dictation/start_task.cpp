#include "dictation/start_task.hpp"

#include "account/account_config.hpp"
#include "account/account_preferences.hpp"
#include "audio/wav.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/bar.hpp"
#include "dictation/readiness.hpp"
#include "dictation/recording_sink.hpp"
#include "overlay/bar_window.hpp"
#include "shell/app.hpp"
#include "stream/live_stream.hpp"
#include "ui/main_window.hpp"

namespace dictation {

namespace {

base::Task<void> fail_start(Engine& engine, base::Error error, std::uint64_t id) {
    base::log::logger(LOG_TARGET)->error("could not start dictation: {:#}", error);
    show_start_failure(engine, error.message());
    if (!engine.state.settings.with([](const Settings& s) { return s.account_email.has_value(); })) {
        ui::show_main(engine.app, "sign-in");
    }
    co_await base::sleep_for(base::durations().failure_shown);
    hide_failed_start(engine, id);
}

} // namespace

base::Task<void> start_task(Engine& engine,
                            DictationStart dictation,
                            std::function<void()> released_early,
                            std::function<void()> at_cap) {
    auto& state = engine.state;
    const std::uint64_t id = dictation.id;
    auto recording = std::make_shared<base::Guarded<Samples>>();
    // Room for the longest recording and a chunk past the cap at once: the system hands its pages over
    // only as samples arrive, and nothing is copied as the recording grows.
    recording->with([](Samples& samples) { samples.reserve(RECORDING_CAP + audio::RECORDING_RATE); });
    auto paused = std::make_shared<std::atomic<bool>>(false);
    auto capped = std::make_shared<std::atomic<bool>>(false);

    auto live = stream::start(engine, dictation, recognition_language(state));
    auto microphone = state.settings.with([](const Settings& s) {
        return s.microphone ? std::optional<std::string>(s.microphone->id) : std::nullopt;
    });

    // The microphone may take seconds to open: wait for it on the blocking pool, not on a worker.
    // WORKAROUND: g++ 12 destroys a lambda temporary in a co_await expression twice; name it first.
    auto take = [&engine, microphone] { return take_warm_capture(engine, microphone); };
    auto opened = co_await base::run_blocking(engine.app.runtime().blocking(), std::move(take));
    base::Result<audio::Capture> capture =
        opened ? std::move(*opened)
               : base::Result<audio::Capture>(base::failf("the microphone task failed: {}", opened.error()));
    if (!capture) {
        live.reset();
        state.starting.store(false);
        overlay::update_escape(engine);
        co_await fail_start(engine, std::move(capture.error()), id);
        co_return;
    }

    RecordingSink sink{&engine.app, paused, recording, capped, live, std::move(at_cap)};
    audio::attach_sink(
        *capture, [sink](audio::AudioChunk chunk) { on_chunk(sink, std::move(chunk)); },
        [recording, live](std::vector<std::int16_t> preroll) {
            flush_preroll(recording, live, std::move(preroll));
        });

    const bool latched = dictation.latched;
    auto on_air = std::make_shared<ActiveDictation>(ActiveDictation{
        .capture = std::move(*capture),
        .recording = recording,
        .paused = paused,
        .live = live,
        .dictation = std::move(dictation),
    });
    // The id test, the store and the swap of the early-release flag are one hold of the lock, which
    // the gesture handler takes too, so a release that comes just now is either seen here or finds
    // the dictation on the air.
    std::optional<bool> was_released;
    state.active.with([&](std::shared_ptr<ActiveDictation>& active) {
        if (owns_bar(engine, id)) {
            active = on_air;
            was_released = state.released_early.exchange(false);
        }
    });
    if (!was_released) {
        // A finish came first: the dictation's capture stops with its last reference.
        on_air.reset();
        state.starting.store(false);
        overlay::update_escape(engine);
        co_return;
    }
    on_air.reset();
    emit_state(engine, {DictationStatus::Listening, std::nullopt});
    if (*was_released && !latched) {
        released_early();
    } else {
        engine.app.runtime().spawn(refresh_dictation_settings(engine), "the dictation-settings refresh");
    }
    state.starting.store(false);
    overlay::update_escape(engine);
}

} // namespace dictation
