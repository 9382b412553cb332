// The dictation bar on a real desktop (run under tests/env/with-xvfb --wm: openbox): the Qt layer with its
// web view, and a window of the test's own that stands for the application the user dictates into.
#include "overlay/bar_window.hpp"
#include "platform/foreground.hpp"
#include "platform/linux/x11.hpp"
#include "shell/local_origin.hpp"
#include "shell/qt/qt_app.hpp"
#include "state/engine.hpp"
#include "support/fake_services.hpp"
#include "support/qt_test.hpp"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;

shell::qt::QtApp* app = nullptr;
std::atomic<int> clicks{0};
std::atomic<bool> page_ready{false};

using test::spin_for;
using test::spin_until;

bool handle(shell::Invoke& invoke) {
    if (invoke.command == "ready") {
        page_ready = true;
    } else if (invoke.command == "clicked") {
        ++clicks;
    } else {
        return false;
    }
    invoke.responder->resolve("null");
    return true;
}

// The bar's page here only says when it is there and when it is clicked.
std::shared_ptr<const shell::AssetTable> bar_assets() {
    return std::make_shared<shell::MemoryAssetTable>(
        std::vector<shell::MemoryAssetTable::Entry>{
            {"/overlay.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/bar.js\"></script></head>"
             "<body style=\"margin:0;width:100vw;height:100vh;background:#333\"></body></html>",
             {}},
            {"/bar.js",
             "const invoke = (c) => window.__ORVANE_INTERNALS__.invoke(c, {});\n"
             "addEventListener('mousedown', () => invoke('clicked'));\n"
             "invoke('ready');",
             {}},
        },
        std::vector<std::string>{});
}

// The application the user dictates into: a plain window of another X connection.
class Target {
  public:
    Target() : display_(platform::linux::open_display()) {
        Display* d = display_.get();
        window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
        XStoreName(d, window_, "Dictated into");
        XSelectInput(d, window_, StructureNotifyMask);
        XMapWindow(d, window_);
        for (XEvent event;;) {
            XNextEvent(d, &event);
            if (event.type == MapNotify) {
                break;
            }
        }
    }

    platform::WindowHandle window() const { return window_; }

    // The window that has the keyboard focus now.
    platform::WindowHandle focus() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_.get(), &focus, &revert);
        return focus;
    }

    // A click of the first button at (x, y) on the screen.
    void click(int x, int y) {
        Display* d = display_.get();
        XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XFlush(d);
    }

  private:
    platform::linux::DisplayPtr display_;
    Window window_ = 0;
};

class BarFocus : public ::testing::Test {
  protected:
    // The engine's record over the suite's application; the bar reads only its services.
    static inline dictation::AppState state;
    static inline std::optional<dictation::Engine> engine;

    // The desktop's real windows; the rest are fakes the bar does not use.
    static void SetUpTestSuite() {
        platform::Services services = test::FakeServices().services();
        services.desktop.windows = platform::make_foreground();
        app->provide(std::move(services));
        engine.emplace(dictation::Engine{*app, state, app->services(), nullptr, {}, {}});
    }

    void SetUp() override {
        ASSERT_TRUE(app->services().desktop.windows->raise(target_.window()));
        ASSERT_TRUE(spin_until([&] { return target_.focus() == target_.window(); }))
            << "the target never got the focus";
        auto bar = overlay::bar_window(*app);
        ASSERT_TRUE(bar) << bar.error().chain();
        bar_ = *bar;
        ASSERT_TRUE(bar_->set_position({400, 500}));
        ASSERT_TRUE(bar_->show());
        ASSERT_TRUE(spin_until([] { return page_ready.load(); })) << "the bar's page never loaded";
        auto handle = bar_->native_handle();
        ASSERT_TRUE(handle);
        bar_handle_ = *handle;
    }

    // A click in the middle of the bar, waited for until its page has seen it.
    void click_bar() {
        const int before = clicks.load();
        auto position = bar_->outer_position();
        auto size = bar_->inner_size();
        ASSERT_TRUE(position && size);
        target_.click(static_cast<int>(position->x + size->width / 2),
                      static_cast<int>(position->y + size->height / 2));
        ASSERT_TRUE(spin_until([&] { return clicks.load() > before; })) << "the click never reached the bar";
        spin_for(300ms); // what the window manager and the web view do with the click happens by now
    }

    Target target_;
    std::shared_ptr<shell::Window> bar_;
    platform::WindowHandle bar_handle_ = 0;
};

TEST_F(BarFocus, AClickLeavesTheFocusWithTheApplicationDictatedInto) {
    spin_for(300ms);
    EXPECT_EQ(target_.focus(), target_.window()) << "showing the bar took the focus";
    ASSERT_NO_FATAL_FAILURE(click_bar());
    EXPECT_EQ(target_.focus(), target_.window()) << "the click gave the bar the focus";
    EXPECT_EQ(app->services().desktop.windows->foreground_window(), target_.window());
}

TEST_F(BarFocus, ThePickerTakesTheFocusAndGivesItBack) {
    ASSERT_TRUE(overlay::set_picker_open(*engine, true));
    EXPECT_TRUE(spin_until([&] { return target_.focus() == bar_handle_; })) << "the open picker has no focus";
    EXPECT_EQ(overlay::picker_previous_focus(), target_.window());

    ASSERT_TRUE(overlay::set_picker_open(*engine, false));
    EXPECT_TRUE(spin_until([&] { return target_.focus() == target_.window(); }))
        << "the focus did not go back to the application";

    // Closed again, the bar no longer takes it on a click.
    ASSERT_NO_FATAL_FAILURE(click_bar());
    EXPECT_EQ(target_.focus(), target_.window());
}

TEST_F(BarFocus, HiddenWithThePickerOpenTheBarTakesNoFocusNextTime) {
    ASSERT_TRUE(overlay::set_picker_open(*engine, true));
    ASSERT_TRUE(spin_until([&] { return target_.focus() == bar_handle_; }));
    overlay::hide_bar(*engine);
    ASSERT_TRUE(spin_until([&] { return !bar_->is_visible().value_or(true); }));
    ASSERT_TRUE(app->services().desktop.windows->raise(target_.window()));
    ASSERT_TRUE(spin_until([&] { return target_.focus() == target_.window(); }));

    ASSERT_TRUE(bar_->show());
    ASSERT_TRUE(spin_until([&] { return bar_->is_visible().value_or(false); }));
    spin_for(300ms); // mapped again and drawn
    ASSERT_NO_FATAL_FAILURE(click_bar());
    EXPECT_EQ(target_.focus(), target_.window());
}

} // namespace

int main(int argc, char** argv) {
    shell::qt::Handlers handlers;
    handlers.invoke = handle;
    shell::Context context;
    context.content_security_policy = "default-src 'self'";
    context.assets = bar_assets();
    return test::run_qt_tests(argc, argv, std::move(context), std::move(handlers), app);
}
