#include "audio/thread.hpp"
#include "lib/hotkey_callbacks.hpp"
#include "lib_fixture.hpp"
#include "overlay/bar_window.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

class HotkeyCallbacks : public test::LibFixture {
  protected:
    ~HotkeyCallbacks() override {
        overlay::PICKER_OPEN = false;
        // The warm microphone's threads reach the App: let them end first. Its reaper ends once it finds
        // the microphone taken.
        const auto limit = std::chrono::steady_clock::now() + test::EVENT_LIMIT;
        while (audio::running_threads() > 0 && std::chrono::steady_clock::now() < limit) {
            state().warm.take();
            app_.pump();
            std::this_thread::sleep_for(5ms);
        }
    }
};

// Escape goes to the open picker first: the page is told to close it, the key is kept from the
// application, and the dictation on its way is not discarded.
TEST_F(HotkeyCallbacks, EscapeWithThePickerOpenClosesItAndDiscardsNothing) {
    const auto on_escape = lib::on_escape_key(*engine_);
    struct Case {
        bool picker_open;
        bool starting;
        bool consumed;
        std::size_t close_picker_events;
        bool discard_posted;
    };
    for (const Case c : {Case{true, true, true, 1, false}, Case{true, false, true, 1, false},
                         Case{false, true, true, 0, true}, Case{false, false, false, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "picker " << c.picker_open << ", starting " << c.starting);
        app_.clear_events();
        overlay::PICKER_OPEN = c.picker_open;
        state().starting = c.starting;
        EXPECT_EQ(on_escape(), c.consumed);
        const auto closes = app_.events_named("dictation://close-picker");
        ASSERT_EQ(closes.size(), c.close_picker_events);
        if (!closes.empty()) {
            EXPECT_TRUE(closes[0].payload.is_null());
            EXPECT_TRUE(closes[0].target.empty()) << "every window is told";
        }
        state().starting = false; // so that a posted discard finds nothing to take
        EXPECT_EQ(app_.pump() > 0, c.discard_posted);
    }
}

// The microphone starts opening on the key press itself, before the tracker takes the press (and
// starts its hold timer): the words spoken during the 350 ms before a hold is known reach the recording.
TEST_F(HotkeyCallbacks, APressWarmsTheMicrophoneBeforeTheTrackerSeesIt) {
    std::optional<bool> warm_when_tracked;
    auto tracker = hotkey::build_tracker(
        400, [] { return false; }, [](hotkey::Gesture) {}, base::steady_clock(),
        [&](std::string, std::function<void()>) -> base::Result<void> {
            warm_when_tracked = state().warm.get() != nullptr;
            return {};
        });
    state().tracker.set(tracker);
    const auto on_key = lib::on_hotkey_key(*engine_);

    on_key(true);
    ASSERT_TRUE(warm_when_tracked.has_value()) << "the tracker never saw the press";
    EXPECT_TRUE(*warm_when_tracked);
    EXPECT_EQ(tracker->state(), hotkey::TrackerState::Undecided);
    on_key(false);
    EXPECT_EQ(tracker->state(), hotkey::TrackerState::Up);
}

} // namespace
