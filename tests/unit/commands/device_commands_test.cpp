/*
 * Exercises the commands for microphones, permissions, cues, pausing and windows on a headless app
 * with a fake audio host. The fixture plugs in two microphones and a speaker, and the tests read
 * the host's build counters to learn whether a command touched the hardware. Choosing a microphone
 * and playing a cue start work on other threads, so results are polled for, and the teardown waits
 * until those threads have ended. The permission tests rely on the prepared capture in the state,
 * which stands for a microphone the program holds already.
 */
#include "audio/thread.hpp"
#include "base/durations.hpp"
#include "base/json.hpp"
#include "commands/device_commands.hpp"
#include "commands/window_commands.hpp"
#include "dictation/active_dictation.hpp"
#include "dictation/lifecycle.hpp"
#include "state/app_state.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/fake_services.hpp"
#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"
#include "unit/dictation/playing_cue.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace audio {
// Declared without its definition: the fixture handles pointers to it and nothing more.
class PreparedCapture;
}

namespace {

using audio::MicrophoneDevice;
using commands::PermissionState;
using namespace std::chrono_literals;

// An id is the host's name, a colon and the device's own name. The prefix must match the host name
// given to the fake audio host below.
const MicrophoneDevice BUILT_IN{"pulseaudio:alsa_input.pci", "Built-in Audio", true};
const MicrophoneDevice HEADSET{"pulseaudio:alsa_input.usb", "USB Headset", false};

// Fakes whose audio host names its devices as PulseAudio does.
test::FakeServices with_pulseaudio() {
    test::FakeServices fakes;
    fakes.audio = std::make_shared<test::FakeAudioHost>("pulseaudio");
    return fakes;
}

class DeviceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::test_folder("orvane-devices");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        test::set_env("APPDATA", dir_.string());
        // Durations are set for the whole process, so the teardown puts the defaults back for the
        // tests that follow.
        base::Durations d;
        d.cue_grace = 50ms;
        base::set_durations(d);
        // The state has to be managed before the engine is made, because state() looks it up in
        // the app.
        app_.manage(std::make_shared<dictation::AppState>());
        engine_.emplace(test::make_engine(app_, state()));
        plug({BUILT_IN, HEADSET});
        test::FakeDevice speaker = test::fake_microphone("speaker");
        speaker.format = {1, 48'000, platform::SampleFormat::F32}; // plays a cue's own samples
        audio_->set_outputs({speaker});
        audio_->set_default_output(0);
    }
    void TearDown() override {
        // The microphone readied and the cues played run on threads of their own that reach the App.
        EXPECT_TRUE(test::eventually([this] {
            // Emptied on each pass, since a capture still being readied may fill the slot after an
            // earlier take and keep its thread running.
            state().prepared.take();
            return audio::running_threads() == 0;
        }));
        // Catches a capture that arrived between the last take and the end of the wait.
        state().prepared.take();
        base::set_durations(base::Durations{});
        test::unset_env("APPDATA");
        std::filesystem::remove_all(dir_);
    }

    // The host lists these devices, the one marked default as its default input. A denied microphone
    // builds its stream but will not play it, as the system's permission makes it.
    void plug(const std::vector<MicrophoneDevice>& devices, bool denied = false) {
        std::vector<test::FakeDevice> inputs;
        std::optional<std::size_t> default_input;
        for (const auto& device : devices) {
            // Cuts the host prefix: "pulseaudio:alsa_input.pci" becomes "alsa_input.pci". An id
            // without a colon stays whole, because npos + 1 wraps round to 0.
            test::FakeDevice input = test::fake_microphone(device.id.substr(device.id.find(':') + 1));
            input.name = device.name;
            if (denied) {
                input.play_error = "access denied";
            }
            if (device.is_default) {
                // The index this device is about to get, so it must be read before the push_back.
                // With no default in the list it stays empty, and the host has no default input.
                default_input = inputs.size();
            }
            inputs.push_back(std::move(input));
        }
        audio_->set_inputs(std::move(inputs));
        audio_->set_default_input(default_input);
    }
    void deny_microphone() { plug({BUILT_IN, HEADSET}, true); }
    // The probes so far: each builds an input stream on the calling thread.
    int probes() const { return audio_->counts().inputs_built; }
    // The microphone id the capture readied ahead of time is for, once one is ready.
    std::optional<std::optional<std::string>> readied() {
        // Two levels: the outer one is empty when nothing became ready in time, the inner one when
        // the capture is for the system's default device.
        std::optional<std::optional<std::string>> id;
        test::eventually([&] {
            auto slot = state().prepared.get();
            // A filled slot alone is not enough. While preparing is set, it may still hold the
            // capture for the previous choice.
            if (state().preparing.load() || !slot) {
                return false;
            }
            id = slot->microphone_id;
            return true;
        });
        return id;
    }

    dictation::AppState& state() { return app_.state<dictation::AppState>(); }
    void choose(std::optional<dictation::Microphone> microphone) {
        state().settings.with([&](dictation::Settings& s) { s.microphone = std::move(microphone); });
    }
    void open_window(const std::string& label, bool visible) {
        shell::WindowSpec plan;
        plan.label = label;
        plan.visible = visible;
        ASSERT_TRUE(app_.create_window(plan));
    }
    // A prepared capture for the microphone; the commands only look at whether one is there.
    void prepare(std::optional<std::string> microphone_id) {
        static int token = 0;
        // Shares ownership of nothing and points at a static int, so it is not null and deletes
        // nothing. It may be compared with null but must not be dereferenced.
        std::shared_ptr<audio::PreparedCapture> capture(std::shared_ptr<int>(),
                                                        reinterpret_cast<audio::PreparedCapture*>(&token));
        state().prepared.set(dictation::PreparedSlot{capture, std::move(microphone_id)});
    }

    std::filesystem::path dir_;
    test::FakeServices fakes_ = with_pulseaudio();
    std::shared_ptr<test::FakeAudioHost> audio_ = fakes_.audio;
    test::HeadlessApp app_{fakes_.services()};
    std::optional<dictation::Engine> engine_;
};

TEST_F(DeviceCommands, MicrophoneList) {
    // The replies are compared as text, so the order of the keys counts too. A chosen microphone
    // is reported with the name saved at the time, "Old name", even if the device is now called
    // something else; unplugged, it stays selected and is marked missing.
    struct Case {
        const char* name;
        std::vector<MicrophoneDevice> devices;
        std::optional<dictation::Microphone> chosen;
        const char* json;
    };
    const Case cases[] = {
        {"no choice, no devices",
         {},
         std::nullopt,
         R"({"devices":[],"selected":null,"selected_name":null,"missing":false})"},
        {"chosen and present",
         {BUILT_IN, HEADSET},
         dictation::Microphone{HEADSET.id, "Old name"},
         R"({"devices":[{"id":"pulseaudio:alsa_input.pci","name":"Built-in Audio","is_default":true},)"
         R"({"id":"pulseaudio:alsa_input.usb","name":"USB Headset","is_default":false}],)"
         R"("selected":"pulseaudio:alsa_input.usb","selected_name":"Old name","missing":false})"},
        {"chosen and unplugged",
         {BUILT_IN},
         dictation::Microphone{HEADSET.id, "USB Headset"},
         R"({"devices":[{"id":"pulseaudio:alsa_input.pci","name":"Built-in Audio","is_default":true}],)"
         R"("selected":"pulseaudio:alsa_input.usb","selected_name":"USB Headset","missing":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plug(c.devices);
        choose(c.chosen);
        EXPECT_EQ(base::json::dump_compact(commands::microphones(*engine_).to_json()), c.json);
    }
}

TEST_F(DeviceCommands, SetMicrophone) {
    struct Case {
        std::optional<std::string> id;
        std::optional<dictation::Microphone> stored;
        bool missing;
    };
    // A known id is stored with the device's name. An unknown one is kept with the id as its name
    // and reported missing. An empty string and null both mean the system's default, stored as no
    // choice.
    const Case cases[] = {
        {HEADSET.id, dictation::Microphone{HEADSET.id, HEADSET.name}, false},
        {"pulseaudio:gone", dictation::Microphone{"pulseaudio:gone", "pulseaudio:gone"}, true},
        {"", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    state().settings.with([](dictation::Settings& s) { s.onboarding_complete = true; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.value_or("null"));
        // Every case starts from a stored choice, so the two that clear it have something to
        // remove.
        choose(dictation::Microphone{BUILT_IN.id, BUILT_IN.name});
        auto before = state().saves.taken;

        auto list = commands::set_microphone(*engine_, c.id);

        EXPECT_EQ(state().settings.get().microphone, c.stored);
        // One save per command, counted as a difference because the counter runs on through the
        // loop.
        EXPECT_EQ(state().saves.taken - before, 1u);
        // The new choice is readied ahead of the next dictation.
        const std::optional<std::string> chosen = c.stored ? std::optional(c.stored->id) : std::nullopt;
        EXPECT_EQ(readied(), std::optional<std::optional<std::string>>(chosen));
        EXPECT_EQ(list.selected, c.stored ? std::optional(c.stored->id) : std::nullopt);
        EXPECT_EQ(list.selected_name, c.stored ? std::optional(c.stored->name) : std::nullopt);
        EXPECT_EQ(list.missing, c.missing);
        EXPECT_EQ(list.devices.size(), 2u);
    }
}

TEST_F(DeviceCommands, ReportNamesThisSystem) {
    open_window("main", true);
    EXPECT_EQ(base::json::dump_compact(commands::permissions(*engine_).to_json()),
              R"({"microphone":"granted","accessibility":"not_required","platform":")" ORVANE_OS_FAMILY
              R"(","needs_restart":false})");
    // The denied stream can still be built and fails when played, so a probe that merely built it
    // would report Granted.
    deny_microphone();
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::Denied);
}

// The page asks every 1.5 s while its onboarding or settings view was the last shown, also hidden: a
// hidden window costs no probe, and neither does a microphone the program holds already.
TEST_F(DeviceCommands, ProbeRunsOnlyWhenItDisturbsNothing) {
    // Without a window there is no probe, and without an earlier finding there is nothing to
    // repeat.
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::NotDetermined); // no window yet
    EXPECT_EQ(probes(), 0);

    open_window("main", true);
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::Granted);
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::Granted);
    // A finding is not reused while the window is visible: two questions cost two probes.
    EXPECT_EQ(probes(), 2);

    app_.edit_window("main", [](test::WindowRecord& w) { w.visible = false; });
    deny_microphone();
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::Granted); // the last finding
    EXPECT_EQ(probes(), 2);

    app_.edit_window("main", [](test::WindowRecord& w) { w.visible = true; });
    // The microphone is still denied at this point, so Granted cannot come from a fresh probe; the
    // prepared capture answers for it.
    prepare(std::nullopt); // the default device
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::Granted);
    prepare(BUILT_IN.id); // the default device by its id
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::Granted);
    EXPECT_EQ(probes(), 2);

    // No microphone is chosen, so the question is about the default one, BUILT_IN. A capture for
    // the headset cannot answer it, and the third probe finds the refusal.
    prepare(HEADSET.id); // another device says nothing of the default one
    EXPECT_EQ(commands::permissions(*engine_).microphone, PermissionState::Denied);
    EXPECT_EQ(probes(), 3);
}

TEST_F(DeviceCommands, RequestMicrophoneProbesThenReports) {
    open_window("main", true);
    EXPECT_EQ(commands::request_microphone(*engine_).microphone, PermissionState::Granted);
    // One probe makes the request and a second one fills in the report.
    EXPECT_EQ(probes(), 2);
}

TEST_F(DeviceCommands, PreviewSoundFollowsTheSetting) {
    commands::preview_sound(*engine_);
    EXPECT_EQ(test::playing_cue(*audio_, 1), sounds::Cue::Start);
    state().settings.with([](dictation::Settings& s) { s.sounds = false; });
    commands::preview_sound(*engine_);
    // The count is read once no audio thread is running; otherwise a second cue still on its way
    // could be missed. It stays at 1, so with sounds off no output is even opened.
    EXPECT_TRUE(test::eventually([] { return audio::running_threads() == 0; }));
    EXPECT_EQ(audio_->counts().outputs_built, 1);
}

TEST_F(DeviceCommands, TogglePause) {
    auto statuses = [this] {
        std::vector<std::string> out;
        for (const auto& e : app_.events_named("dictation://state")) {
            out.push_back(e.payload["status"].get<std::string>());
        }
        return out;
    };
    // The answer is the new paused state. With no dictation it is true, and "paused" is announced
    // all the same, which is the first of the three statuses below.
    EXPECT_TRUE(commands::toggle_pause(*engine_)); // nothing on the air
    auto active = std::make_shared<dictation::ActiveDictation>();
    active->dictation.latched = true;
    active->paused = std::make_shared<std::atomic<bool>>(false);
    state().active.set(active);
    EXPECT_TRUE(commands::toggle_pause(*engine_));
    EXPECT_TRUE(active->paused->load());
    EXPECT_FALSE(commands::toggle_pause(*engine_));
    EXPECT_FALSE(active->paused->load());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"paused", "paused", "listening"}));
    // Removes the made-up dictation again before the teardown runs.
    state().active.set(nullptr);
}

TEST_F(DeviceCommands, RestartKeepsTheLaunchArguments) {
    // The arguments this launch was given; the restart must pass them on, or a background start
    // would come back as a normal one.
    app_.args_ = {"--background"};
    commands::restart_app(*engine_);
    EXPECT_EQ(app_.restarted_with_, std::vector<std::string>{"--background"});
}

TEST_F(DeviceCommands, HideMainHandsTheFocusToTheWebApp) {
    open_window("webapp", true);
    commands::hide_main(app_); // no main window was ever built
    // The focus moves on even though there was no main window to hide.
    EXPECT_EQ(app_.window_record("webapp")->calls, std::vector<std::string>{"set_focus"});

    open_window("main", true);
    commands::hide_main(app_);
    EXPECT_FALSE(app_.window_record("main")->visible);
    // The second call hides the main window and hands over the focus again, adding one more call
    // to the earlier one.
    EXPECT_EQ(app_.window_record("webapp")->calls.size(), 2u);
}

TEST_F(DeviceCommands, ShowMainPassesTheRoute) {
    update::Pending pending;
    update::Updates updates{app_, state(), pending};
    commands::show_main(updates, "settings");
    // Listening starts after the command has run, as with a page that is still loading. The route
    // must reach it all the same, and exactly once.
    app_.listen("main", "app://navigate");
    ASSERT_EQ(app_.events_named("app://navigate").size(), 1u);
    EXPECT_EQ(app_.events_named("app://navigate")[0].payload, "settings");
}

} // namespace
