/*
 * Runs the record_hotkey command on the app's run time while the test plays the user through a
 * fake keyboard hook. A test starts the command, waits until its capture is on, presses keys and
 * then takes the answer from a future. It then compares the places a shortcut lives in: the hook's
 * global atomics, the settings in the shared state, the saved settings and the pushes to the
 * callback. The hook state and the durations are global to the process, so the fixture resets them
 * around each test.
 */
#include "base/durations.hpp"
#include "commands/record_hotkey.hpp"
#include "state/app_state.hpp"
#include "state/settings.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/fake_keyboard_hook.hpp"
#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "support/test_engine.hpp"
#include "unit/hotkey/hotkey_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Answer = base::Result<std::optional<hotkey::HotkeyView>>;

// Virtual-key codes as the hook receives them. Left and right Ctrl have codes of their own, so
// right Ctrl can be a shortcut by itself.
constexpr std::uint32_t F9 = 120, LCTRL = 162, RCTRL = 163, LSHIFT = 160, ESC = 27, MUTE = 173;

class RecordHotkey : public ::testing::Test {
  protected:
    // APPDATA points at this test's folder before the command can save settings, and the state is
    // managed in the app before the engine is made from both.
    void SetUp() override {
        dir_ = test::test_folder("orvane-record-hotkey");
        std::filesystem::create_directories(dir_);
        test::set_env("APPDATA", dir_.string());
        test::reset_hook_state();
        app_.manage(state_);
        engine_.emplace(test::make_engine(app_, *state_));
    }
    void TearDown() override {
        test::reset_hook_state();
        base::set_durations(base::Durations{});
        test::unset_env("APPDATA");
        std::filesystem::remove_all(dir_);
    }

    // The completion handler shares ownership of the promise, which therefore lives until the
    // command ends, after this function has returned. An exception in the command comes out of the
    // future's get(). The push callback uses the fixture, so a test must wait for the answer
    // before it ends.
    std::future<Answer> start() {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        base::asio::co_spawn(
            app_.runtime().executor(),
            commands::record_hotkey(*engine_,
                                    [this](std::string key, std::vector<std::string> modifiers) {
                                        // The command runs on the run time's executor while the
                                        // test reads the list from its own thread, hence the lock
                                        // here and in pushes().
                                        std::lock_guard lock(mutex_);
                                        pushes_.emplace_back(std::move(key), std::move(modifiers));
                                    }),
            [promise](std::exception_ptr e, Answer answer) {
                if (e) {
                    promise->set_exception(e);
                } else {
                    promise->set_value(std::move(answer));
                }
            });
        return future;
    }

    // Starts the command and waits until its capture runs.
    std::future<Answer> start_capturing() {
        auto future = start();
        const auto limit = std::chrono::steady_clock::now() + 5s;
        // Keys pressed before the capture is on would not be recorded, so the tests that press
        // keys wait for this flag first.
        while (!hotkey::CAPTURING.load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(hotkey::CAPTURING.load());
        return future;
    }

    // An Answer has three outcomes: an error for a rejected chord, a value holding nothing for a
    // cancelled capture, and a value holding a view for a recorded shortcut.
    static Answer answer(std::future<Answer>& future) {
        EXPECT_EQ(future.wait_for(test::EVENT_LIMIT), std::future_status::ready);
        return future.get();
    }

    std::vector<std::pair<std::string, std::vector<std::string>>> pushes() {
        std::lock_guard lock(mutex_);
        return pushes_;
    }

    std::filesystem::path dir_;
    test::HeadlessApp app_;
    std::shared_ptr<dictation::AppState> state_ = std::make_shared<dictation::AppState>();
    std::optional<dictation::Engine> engine_;
    test::FakeKeyboardHook hook_{nullptr, nullptr};
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::vector<std::string>>> pushes_;
};

// press and release return true when the hook swallows the key, so neither Ctrl nor F9 reaches an
// application while the chord is recorded.
TEST_F(RecordHotkey, CtrlF9IsStoredSavedPushedAndAnswered) {
    auto future = start_capturing();
    EXPECT_TRUE(hook_.press(LCTRL));
    EXPECT_TRUE(hook_.press(F9));
    Answer got = answer(future);
    ASSERT_TRUE(got.has_value()) << got.error().chain();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(
        (*got)->to_json().dump(),
        R"({"key":"F9","modifiers":["ctrl"],"label":"Ctrl + F9","types_text":false,"unavailable":false})");
    // Both key-ups are swallowed; afterwards the chord is the live shortcut.
    EXPECT_TRUE(hook_.release(F9));
    // The left Ctrl of the chord is now a plain ctrl modifier, which the live mask holds as 2 and
    // the settings as "ctrl".
    EXPECT_TRUE(hook_.release(LCTRL));
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), F9);
    EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), 2u);

    const dictation::Hotkey stored = state_->settings.get().hotkey;
    EXPECT_EQ(stored.id, "F9");
    EXPECT_EQ(stored.modifiers, std::vector<std::string>{"ctrl"});
    EXPECT_EQ(stored.double_tap_ms, 400u);
    EXPECT_EQ(dictation::load_settings().hotkey, stored);
    EXPECT_EQ(pushes(), (std::vector<std::pair<std::string, std::vector<std::string>>>{{"F9", {"ctrl"}}}));
}

// Starts from Ctrl + F9 because right Ctrl is what a fresh state already holds: without that, the
// checks on the settings would pass even if nothing were stored.
TEST_F(RecordHotkey, RightCtrlAlone) {
    state_->settings.with([](dictation::Settings& s) { s.hotkey.id = "F9", s.hotkey.modifiers = {"ctrl"}; });
    auto future = start_capturing();
    EXPECT_TRUE(hook_.press(RCTRL));
    // A modifier going down may still begin a chord, so it is the release that makes it a shortcut
    // of its own. No key is then left down, and no key-up remains to be swallowed.
    EXPECT_TRUE(hook_.release(RCTRL));
    Answer got = answer(future);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->label, "Right Ctrl");
    EXPECT_EQ(state_->settings.get().hotkey.id, "ControlRight");
    EXPECT_TRUE(state_->settings.get().hotkey.modifiers.empty());
    EXPECT_TRUE(hotkey::SWALLOW_ON_RELEASE.get().empty());
}

// Each case must answer with its exact text and leave right Ctrl, the shortcut of a fresh state,
// both live and stored. The empty push list at the end covers the six cases together.
TEST_F(RecordHotkey, RejectedChordsPutTheStoredShortcutBack) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::uint32_t, bool>> keys; // (vk, down)
        std::string text;
    };
    const std::string unsupported =
        "On " ORVANE_OS_NAME " the shortcut can be Ctrl plus a key \u2014 like Ctrl + F9 \u2014 or a "
        "single Shift, Ctrl, or Alt on its own. Try one of those.";
    const std::vector<Case> cases = {
        {"shift with left ctrl", {{LSHIFT, true}, {LCTRL, true}, {LCTRL, false}}, unsupported},
        {"ctrl and shift with A", {{LCTRL, true}, {LSHIFT, true}, {65, true}}, unsupported},
        {"a windows key alone", {{91, true}, {91, false}}, unsupported},
        {"alt with F4", {{164, true}, {115, true}}, unsupported},
        {"F9 alone", {{F9, true}}, unsupported},
        {"a key outside the table",
         {{MUTE, true}},
         "Orvane doesn't recognise that key, so it can't follow you to your other computers. Try another "
         "one."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases leave keys down, as the first does with Shift. A new hook here and the reset
        // at the end of the loop keep them from joining the next case's chord.
        test::FakeKeyboardHook hook(nullptr, nullptr);
        auto future = start_capturing();
        for (const auto& [vk, down] : c.keys) {
            down ? hook.press(vk) : hook.release(vk);
        }
        Answer got = answer(future);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().message(), c.text);
        EXPECT_EQ(hotkey::HOTKEY_VK.load(), RCTRL);
        EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), 0u);
        EXPECT_EQ(state_->settings.get().hotkey.id, "ControlRight");
        test::reset_hook_state();
    }
    EXPECT_TRUE(pushes().empty());
}

// Escape cancels even with Ctrl already held, instead of making a chord with it. Both ways out
// give a value with nothing in it, not an error.
TEST_F(RecordHotkey, EscapeAndTheCancelButtonAnswerNothing) {
    auto future = start_capturing();
    EXPECT_TRUE(hook_.press(LCTRL));
    EXPECT_TRUE(hook_.press(ESC));
    Answer got = answer(future);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_FALSE(hotkey::CAPTURING.load());
    // The cancelled capture's keys reach the applications again.
    EXPECT_FALSE(hook_.release(ESC));
    EXPECT_FALSE(hook_.release(LCTRL));

    future = start_capturing();
    hotkey::cancel_capture();
    got = answer(future);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), RCTRL);
}

// The command has to put the stored shortcut back on a timeout too, even though it has seen no
// chord. Otherwise the 65 written below would stay live without having been checked or saved.
TEST_F(RecordHotkey, TheTimeLimitCancelsAndLeavesNoUncheckedChordLive) {
    base::Durations quick;
    quick.hotkey_capture = 50ms;
    base::set_durations(quick);
    auto future = start_capturing();
    // As if a chord had ended the capture just as the time ran out, unseen by the command.
    hotkey::HOTKEY_VK = 65;
    Answer got = answer(future);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_FALSE(hotkey::CAPTURING.load());
    EXPECT_EQ(hotkey::HOTKEY_VK.load(), RCTRL);
}

// The first command ends as cancelled when a second one begins; its cancel must not end the second.
TEST_F(RecordHotkey, ASecondCommandOutlivesTheFirst) {
    auto first = start_capturing();
    // Plain start(), because the first command has already set the capturing flag and waiting for
    // it would prove nothing. The first one's answer shows that the second has taken over.
    auto second = start();
    Answer got = answer(first);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    // Still set after the first command has ended, so the keys below go to the second one's
    // capture.
    EXPECT_TRUE(hotkey::CAPTURING.load());
    EXPECT_TRUE(hook_.press(LCTRL));
    EXPECT_TRUE(hook_.press(F9));
    got = answer(second);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ((*got)->label, "Ctrl + F9");
}

} // namespace
