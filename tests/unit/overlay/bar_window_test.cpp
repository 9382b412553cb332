/*
 * Tests the dictation bar's window and its picker without a desktop: the headless application
 * records each call made on the window, and a fake foreground stands for the system's focus. A
 * picker change or a hide sets its flag at once but queues the window calls, so tests pump before
 * they compare them. PICKER_OPEN and the remembered focus are process-wide, and the fixture resets
 * both around each test. The last test covers the reading of the shape that the bar's page
 * reports.
 */
#include "overlay/bar_window.hpp"
#include "platform/keyboard_hook.hpp"
#include "state/engine.hpp"
#include "support/fake_services.hpp"
#include "support/headless_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

// Tests set front to say which window has the focus; raise records the request and moves front as
// a real desktop would.
class FakeForeground final : public platform::Foreground {
  public:
    platform::WindowHandle front = 0;
    std::vector<platform::WindowHandle> raised;

    platform::WindowHandle foreground_window() override { return front; }
    bool raise(platform::WindowHandle window) override {
        raised.push_back(window);
        front = window;
        return true;
    }
    platform::WindowInfo window_info(platform::WindowHandle) override { return {}; }
};

// Fakes of every platform object but the windows.
platform::Services with_windows(std::shared_ptr<platform::Foreground> windows) {
    platform::Services services = test::FakeServices().services();
    services.desktop.windows = std::move(windows);
    return services;
}

// Keeps each wish in order, repeated ones included, so that a superfluous call would show in the
// comparison.
class RecordingHook final : public platform::KeyboardHook {
  public:
    std::vector<bool> wishes;
    void set_escape_wanted(bool wanted) override { wishes.push_back(wanted); }
    void capture_changed() override {}
};

class BarWindowTest : public ::testing::Test {
  protected:
    BarWindowTest() { overlay::PICKER_OPEN = false; }
    // The body runs before the members are destroyed, so the application and the engine can still
    // be used here. Without a bar there is nothing to close.
    ~BarWindowTest() override {
        // The remembered focus is process-wide: leave none behind for the next test.
        if (app_.window(overlay::BAR_LABEL)) {
            overlay::apply_picker(engine_, app_.window(overlay::BAR_LABEL), false);
        }
    }

    // Call this only once the bar exists, since the record is dereferenced unchecked.
    std::vector<std::string> calls() { return app_.window_record(overlay::BAR_LABEL)->calls; }

    // Members are built in the order they are declared: app_ takes its services from windows_, and
    // engine_ refers to app_ and state_, so this order has to stay.
    std::shared_ptr<FakeForeground> windows_ = std::make_shared<FakeForeground>();
    test::HeadlessApp app_{with_windows(windows_)};
    dictation::AppState state_;
    // The bar needs the services only; it never reaches the stored session.
    dictation::Engine engine_{app_, state_, app_.services(), nullptr, {}, {}};
};

TEST_F(BarWindowTest, CreatesTheHiddenBarOnceWithItsSettings) {
    auto first = overlay::bar_window(app_);
    ASSERT_TRUE(first);
    auto second = overlay::bar_window(app_);
    ASSERT_TRUE(second);
    // One label after two calls: the second returned the existing bar instead of creating another.
    EXPECT_EQ(app_.window_labels(), std::vector<std::string>{"overlay"});

    const auto plan = app_.window_record("overlay")->plan;
    EXPECT_EQ(plan.title, "Orvane Dictation");
    EXPECT_EQ(plan.inner_size, (shell::LogicalSize{830, 132}));
    EXPECT_FALSE(plan.resizable);
    EXPECT_FALSE(plan.visible);
    EXPECT_TRUE(plan.transparent);
    EXPECT_FALSE(plan.decorations);
    EXPECT_TRUE(plan.always_on_top);
    EXPECT_FALSE(plan.focused);
    EXPECT_FALSE(plan.focusable) << "a click on the bar must leave the focus where the user dictates";
    EXPECT_TRUE(plan.skip_taskbar);
    EXPECT_FALSE(plan.shadow);
    ASSERT_EQ(plan.views.size(), 1u);
    EXPECT_EQ(plan.views[0].url, "overlay.html");
    EXPECT_TRUE(plan.views[0].transparent);
    EXPECT_FALSE(plan.views[0].focused);
}

TEST_F(BarWindowTest, ACreationFailureNamesTheBar) {
    app_.fail_create_window_ = true;
    // Opening the picker creates the bar when there is none, so a failed creation surfaces here,
    // and the flag must stay false.
    auto result = overlay::set_picker_open(engine_, true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "creating the dictation bar");
    EXPECT_FALSE(overlay::PICKER_OPEN);
}

TEST_F(BarWindowTest, PickerGrowsUpwardsTakesTheFocusAndGivesItBack) {
    ASSERT_TRUE(overlay::bar_window(app_));
    app_.edit_window("overlay", [](test::WindowRecord& w) {
        w.position = {545, 852};
        w.size = {830, 132};
    });
    // Stands for the application dictated into; it has to be in front before the picker opens,
    // because that is when it is remembered.
    windows_->front = 0x77;

    ASSERT_TRUE(overlay::set_picker_open(engine_, true));
    EXPECT_TRUE(overlay::PICKER_OPEN);
    app_.pump();
    // The bar grows from 132 to 440, by 308, and its top moves up by as much: 852 - 308 = 544. The
    // lower edge stays at 984. It has to be made focusable before it can be given the focus.
    EXPECT_THAT(calls(),
                ElementsAre("set_size 830x440", "set_position 545,544", "set_focusable true", "set_focus"));
    EXPECT_EQ(overlay::picker_previous_focus(), platform::WindowHandle{0x77});

    // Closing must go back to the remembered 0x77 and not to whatever is in front at that time.
    windows_->front = 0x1234; // the bar has the focus now
    ASSERT_TRUE(overlay::set_picker_open(engine_, false));
    EXPECT_FALSE(overlay::PICKER_OPEN);
    app_.pump();
    EXPECT_THAT(windows_->raised, ElementsAre(0x77));
    EXPECT_EQ(overlay::picker_previous_focus(), std::nullopt);
    // Closing gives up the focusable state first, then restores the height and moves the top back
    // down to 544 + 308 = 852.
    EXPECT_THAT(calls(),
                ElementsAre("set_size 830x440", "set_position 545,544", "set_focusable true", "set_focus",
                            "set_focusable false", "set_size 830x132", "set_position 545,852"));
}

TEST_F(BarWindowTest, ClosingWithoutOpeningRaisesNothingAndKeepsAHeightWithinHalfAPixel) {
    ASSERT_TRUE(overlay::bar_window(app_));
    app_.edit_window("overlay", [](test::WindowRecord& w) {
        w.scale = 1.5;
        w.position = {900, 600};
        // Sizes in the record are physical: at scale 1.5 the width is 1245 / 1.5 = 830. The height
        // already equals that of the closed bar, so neither a resize nor a move follows.
        w.size = {1245, 198}; // 198 / 1.5 = 132
    });
    ASSERT_TRUE(overlay::set_picker_open(engine_, false));
    app_.pump();
    // No focus was remembered, as the picker had not been opened, so there is no window to raise.
    EXPECT_TRUE(windows_->raised.empty());
    EXPECT_THAT(calls(), ElementsAre("set_focusable false"));
}

TEST_F(BarWindowTest, FailedQueriesLeaveTheBarAlone) {
    ASSERT_TRUE(overlay::bar_window(app_));
    app_.edit_window("overlay", [](test::WindowRecord& w) { w.fail_queries = true; });
    ASSERT_TRUE(overlay::set_picker_open(engine_, true));
    app_.pump();
    // Without a known position and size the bar is neither resized nor moved, but the picker still
    // gets the focus it needs for the keyboard.
    EXPECT_THAT(calls(), ElementsAre("set_focusable true", "set_focus"));
}

TEST_F(BarWindowTest, HidingWithoutABarDoesNothing) {
    // Set by hand to show that hiding returns early when there is no bar: the flag keeps its value
    // and nothing is queued for the main thread.
    overlay::PICKER_OPEN = true;
    overlay::hide_bar(engine_);
    EXPECT_EQ(app_.pump(), 0u);
    EXPECT_TRUE(overlay::PICKER_OPEN);
    EXPECT_TRUE(app_.window_labels().empty());
}

TEST_F(BarWindowTest, HidingClearsThePickerAndHidesOnTheMainThread) {
    ASSERT_TRUE(overlay::bar_window(app_));
    overlay::PICKER_OPEN = true;
    overlay::hide_bar(engine_);
    EXPECT_FALSE(overlay::PICKER_OPEN);
    // The flag is already cleared while the window is still untouched; its calls follow with the
    // next pump.
    EXPECT_TRUE(calls().empty());
    app_.pump();
    // A bar hidden with the picker open is also made unfocusable, so that it does not come back
    // able to take the focus.
    EXPECT_THAT(calls(), ElementsAre("hide", "set_focusable false"));
}

// Without a dictation, Escape is wanted exactly while the picker is open.
TEST_F(BarWindowTest, ThePickerWantsEscapeWhileItIsOpen) {
    auto hook = std::make_shared<RecordingHook>();
    app_.services().keyboard_hook.install(hook);
    // Comes after the hook is installed, so a wish sent without a bar would appear as a fifth
    // entry in the list below.
    overlay::hide_bar(engine_); // no bar yet: nothing to say
    ASSERT_TRUE(overlay::set_picker_open(engine_, true));
    ASSERT_TRUE(overlay::set_picker_open(engine_, false));
    ASSERT_TRUE(overlay::set_picker_open(engine_, true));
    overlay::hide_bar(engine_);
    // The last false comes from hiding the bar, which has to release Escape just as closing the
    // picker does.
    EXPECT_THAT(hook->wishes, ElementsAre(true, false, true, false));
}

TEST(BarShape, ThePagesPartsAreReadOnlyWhenTheyFitTheBar) {
    struct Case {
        const char* json;
        std::size_t parts; // when read
        const char* error; // otherwise, a piece of the message
    };
    // The limits are inclusive: a part of exactly 830 x 440 passes, while 800 + 31 = 831 is too
    // wide and 400 + 41 = 441 too high. A radius may reach half the shorter side, so 14.5 fits a
    // height of 38 (19), but 2.5 is too much for a height of 4 (2). An empty list is valid and
    // gives no parts.
    const std::vector<Case> cases{
        {R"([])", 0, nullptr},
        {R"([[200, 62, 430, 56, 28], [0, 0, 300, 304, 14], [100, 20, 600, 38, 14.5]])", 3, nullptr},
        {R"([[0, 0, 830, 440, 0]])", 1, nullptr},
        {R"({"x": 1})", 0, "expected a list of parts"},
        {R"([[1, 2, 3, 4]])", 0, "expected [x, y, width, height, radius]"},
        {R"([[1, 2, 3, 4, 0, 9]])", 0, "expected [x, y, width, height, radius]"},
        {R"([[1, "2", 3, 4, 0]])", 0, "expected f64"},
        {R"([[-1, 2, 3, 4, 0]])", 0, "0 or more"},
        {R"([[800, 0, 31, 10, 0]])", 0, "inside 830 x 440"},
        {R"([[0, 400, 10, 41, 0]])", 0, "inside 830 x 440"},
        {R"([[0, 0, 10, 4, 2.5]])", 0, "at most half the shorter side"},
        {R"([[0,0,1,1,0],[0,0,1,1,0],[0,0,1,1,0],[0,0,1,1,0],[0,0,1,1,0],[0,0,1,1,0],[0,0,1,1,0],[0,0,1,1,0],
            [0,0,1,1,0]])",
         0, "9 parts, at most 8"},
    };
    for (const Case& c : cases) {
        auto node = base::json::parse(c.json);
        ASSERT_TRUE(node) << c.json;
        auto parts = overlay::read_bar_shape(*node);
        if (c.error == nullptr) {
            ASSERT_TRUE(parts) << c.json << ": " << parts.error().message();
            EXPECT_EQ(parts->size(), c.parts) << c.json;
        } else {
            ASSERT_FALSE(parts) << c.json;
            EXPECT_THAT(parts.error().message(), ::testing::HasSubstr(c.error)) << c.json;
        }
    }
    // Checks the values themselves, each in its own field, and that a fraction such as 62.5 is
    // kept and not rounded.
    auto node = base::json::parse(R"([[200, 62.5, 430, 56, 28]])");
    auto parts = overlay::read_bar_shape(*node);
    ASSERT_TRUE(parts);
    const platform::ShapePart& pill = parts->front();
    EXPECT_EQ(std::vector<double>({pill.x, pill.y, pill.width, pill.height, pill.radius}),
              std::vector<double>({200, 62.5, 430, 56, 28}));
}

} // namespace
