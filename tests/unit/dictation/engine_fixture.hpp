#pragma once

#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/bar.hpp"
#include "dictation/lifecycle.hpp"
#include "dictation/paste_turn.hpp"
#include "dictation/readiness.hpp"
#include "paste/paste.hpp"
#include "secrets/session.hpp"
#include "state/app_state.hpp"
#include "support/eventually.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_desktop.hpp"
#include "support/fake_services.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"

#include <memory>
#include <string>
#include <thread>

namespace test {

// The engine's limits for tests. Those the tests wait to run out are short. Those that run out only when
// something went wrong (the recogniser's socket and last words, the previous paste), and the bar's
// failure and copy offer, which tests look at while they last, hold on two busy cores.
inline base::Durations short_durations() {
    base::Durations d;
    d.live_transcript = EVENT_LIMIT;
    d.outstanding_words = std::chrono::milliseconds(300);
    d.paste_turn = EVENT_LIMIT;
    d.paste_pause = std::chrono::milliseconds(1);
    d.clipboard_restore = std::chrono::milliseconds(50);
    d.failure_shown = std::chrono::milliseconds(1500);
    d.copy_offer = std::chrono::milliseconds(1500);
    d.final_flush = std::chrono::milliseconds(40);
    d.warm_open = std::chrono::milliseconds(500);
    d.socket_open = EVENT_LIMIT;
    return d;
}

// Runs a task to its end from the test thread.
inline void run_to_end(HeadlessApp& app, base::Task<void> task) {
    base::block_on(app.runtime(), [](base::Task<void> t) -> base::Task<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// One engine: the headless App with the shared state, the platform fakes and a scripted microphone; a
// signed-in, onboarded user with sounds off and a service address where nothing listens.
struct EngineFixture {
    explicit EngineFixture(base::Durations durations = short_durations()) {
        base::set_durations(durations);
        state = std::make_shared<dictation::AppState>();
        app = std::make_unique<HeadlessApp>(fakes.services());
        app->manage(state);
        engine_.emplace(test::make_engine(*app, *state));
        FakeDevice microphone;
        microphone.endpoint = "mic";
        microphone.format = {1, 16'000, platform::SampleFormat::I16};
        audio->set_inputs({microphone});
        audio->set_default_input(0);
        state->settings.with([](dictation::Settings& s) {
            s.account_email = "ann@example.com";
            s.onboarding_complete = true;
            s.sounds = false;
            s.base_url = "http://127.0.0.1:9";
        });
        state->session.set(std::make_shared<secrets::Session>(
            secrets::Session{"access-1", "refresh-1", 4'000'000'000, "ann@example.com", std::nullopt}));
        desktop.windows->add(0x51, platform::WindowInfo{"Notes", 42});
        desktop.windows->set_front(0x51);
    }
    ~EngineFixture() {
        // A start or finish task still under way may yet start a thread of its own: let it get past that.
        for (int i = 0; i < 500; ++i) {
            auto turn = state->paste_turn.get();
            if ((!turn || turn->releases() > 0) && !state->starting.load()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The App's run time goes before its managed state: drop what is bound to the run time, and the
        // microphones, whose threads end with them.
        state->paste_turn.set(nullptr);
        state->active.set(nullptr);
        // The engine's own threads (preparing a microphone, cues) reach the App: let them end first.
        for (int i = 0; i < 500 && audio::running_threads() > 0; ++i) {
            state->prepared.set(std::nullopt);
            state->warm.set(nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        engine_.reset();
        app.reset();
        base::set_durations(base::Durations{});
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : app->events_named("dictation://state")) {
            out.push_back(
                e.payload.value("status", "") +
                (e.payload.contains("message") ? ": " + e.payload["message"].get<std::string>() : ""));
        }
        return out;
    }

    dictation::Engine& engine() { return *engine_; }

    bool on_air() const {
        return state->active.with(
            [](const std::shared_ptr<dictation::ActiveDictation>& a) { return a != nullptr; });
    }

    base::log::Capture logs;
    FakeServices fakes;
    FakeDesktop& desktop = fakes.desktop;
    std::shared_ptr<FakeAudioHost>& audio = fakes.audio;
    std::shared_ptr<dictation::AppState> state;
    std::unique_ptr<HeadlessApp> app;
    std::optional<dictation::Engine> engine_;
};

} // namespace test
