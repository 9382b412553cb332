#include "shell/win/window.hpp"
#include "unit/shell/win/fixture.hpp"

#include <atomic>
#include <thread>

namespace {

using test::WinLayer;

LONG_PTR ex_style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_EXSTYLE); }
LONG_PTR style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }

// What the bar window asks for becomes the native window's styles: no frame, on top, no activation,
// no taskbar button; an ordinary window keeps its frame and is listed.
TEST_F(WinLayer, WindowSettingsBecomeItsStyles) {
    auto bar = page_window("overlay", "overlay.html");
    bar.decorations = false;
    bar.always_on_top = true;
    bar.focusable = false;
    bar.focused = false;
    bar.skip_taskbar = true;
    bar.resizable = false;
    bar.visible = false;
    ASSERT_TRUE(app->create_window(bar));
    ASSERT_TRUE(app->create_window(page_window("main")));

    HWND overlay = hwnd_of("overlay");
    EXPECT_TRUE(style(overlay) & WS_POPUP);
    EXPECT_FALSE(style(overlay) & WS_CAPTION);
    EXPECT_FALSE(style(overlay) & WS_THICKFRAME);
    EXPECT_TRUE(ex_style(overlay) & WS_EX_TOPMOST);
    EXPECT_TRUE(ex_style(overlay) & WS_EX_NOACTIVATE);
    EXPECT_TRUE(ex_style(overlay) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(IsWindowVisible(overlay));

    HWND main = hwnd_of("main");
    EXPECT_TRUE(style(main) & WS_CAPTION);
    EXPECT_TRUE(style(main) & WS_THICKFRAME);
    EXPECT_FALSE(ex_style(main) & (WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW));

    // A focusable bar while its picker is open, and back.
    ASSERT_TRUE(app->window("overlay")->set_focusable(true));
    EXPECT_FALSE(ex_style(overlay) & WS_EX_NOACTIVATE);
    ASSERT_TRUE(app->window("overlay")->set_focusable(false));
    EXPECT_TRUE(ex_style(overlay) & WS_EX_NOACTIVATE);
    ASSERT_TRUE(app->window("overlay")->set_always_on_top(false));
    EXPECT_FALSE(ex_style(overlay) & WS_EX_TOPMOST);
}

// Sizes are logical at creation and in set_size, physical in the queries; the minimum size holds.
TEST_F(WinLayer, SizesPositionsAndTheMinimum) {
    auto plan = page_window("main");
    plan.inner_size = {560, 720};
    plan.min_inner_size = shell::LogicalSize{460, 560};
    auto made = app->create_window(plan);
    ASSERT_TRUE(made);
    auto window = *made;
    const double scale = *window->scale_factor();
    EXPECT_EQ(*window->inner_size(), (shell::PhysicalSize{static_cast<std::uint32_t>(560 * scale),
                                                          static_cast<std::uint32_t>(720 * scale)}));

    ASSERT_TRUE(window->set_size({300, 300}));
    pump();
    const auto clamped = *window->inner_size();
    EXPECT_GE(clamped.width, static_cast<std::uint32_t>(460 * scale));
    EXPECT_GE(clamped.height, static_cast<std::uint32_t>(560 * scale));

    ASSERT_TRUE(window->set_outer_position({37, 41}));
    EXPECT_EQ(*window->outer_position(), (shell::PhysicalPosition{37, 41}));
    const auto inner = *window->inner_position();
    EXPECT_GE(inner.x, 37);
    EXPECT_GT(inner.y, 41); // below the title bar

    // A window without a frame: its client area is the whole window.
    auto bare = page_window("webapp");
    bare.decorations = false;
    ASSERT_TRUE(app->create_window(bare));
    auto webapp = app->window("webapp");
    ASSERT_TRUE(webapp->set_outer_position({100, 120}));
    EXPECT_EQ(*webapp->inner_position(), (shell::PhysicalPosition{100, 120}));
    EXPECT_EQ(webapp->inner_size()->width, static_cast<std::uint32_t>(400 * scale));
}

TEST_F(WinLayer, ShowHideMinimiseMaximise) {
    auto plan = page_window("main");
    plan.visible = false;
    ASSERT_TRUE(app->create_window(plan));
    auto window = app->window("main");
    EXPECT_FALSE(*window->is_visible());
    ASSERT_TRUE(window->show());
    EXPECT_TRUE(*window->is_visible());
    ASSERT_TRUE(window->minimize());
    EXPECT_TRUE(*window->is_minimized());
    ASSERT_TRUE(window->unminimize());
    EXPECT_FALSE(*window->is_minimized());
    ASSERT_TRUE(window->maximize());
    EXPECT_TRUE(*window->is_maximized());
    ASSERT_TRUE(window->unmaximize());
    EXPECT_FALSE(*window->is_maximized());
    ASSERT_TRUE(window->set_focus());
    EXPECT_TRUE(pump_until([&] { return *window->is_active(); }));
    ASSERT_TRUE(window->hide());
    EXPECT_FALSE(*window->is_visible());
}

// A bar that takes no activation is shown without taking the keyboard from the window in front.
TEST_F(WinLayer, AWindowWithoutActivationLeavesTheFocusWhereItWas) {
    ASSERT_TRUE(app->create_window(page_window("main")));
    auto main = app->window("main");
    ASSERT_TRUE(main->set_focus());
    ASSERT_TRUE(pump_until([&] { return *main->is_active(); }));

    auto bar = page_window("overlay");
    bar.focusable = false;
    bar.focused = false;
    bar.always_on_top = true;
    bar.visible = false;
    ASSERT_TRUE(app->create_window(bar));
    auto overlay = app->window("overlay");
    ASSERT_TRUE(overlay->show());
    ASSERT_TRUE(overlay->set_focus()); // refused: it takes no focus
    pump();
    EXPECT_TRUE(*overlay->is_visible());
    EXPECT_TRUE(*main->is_active());
    EXPECT_FALSE(*overlay->is_active());
}

// Closing asks the window-event hook; a kept window stays, another goes with its label.
TEST_F(WinLayer, CloseRequestsGoThroughTheHook) {
    ASSERT_TRUE(app->create_window(page_window("main")));
    ASSERT_TRUE(app->create_window(page_window("other")));
    keep_open = true;
    ASSERT_TRUE(app->window("main")->request_close());
    pump();
    EXPECT_NE(app->window("main"), nullptr);
    keep_open = false;
    ASSERT_TRUE(app->window("main")->request_close());
    EXPECT_TRUE(pump_until([&] { return app->window("main") == nullptr; }));
    EXPECT_EQ(window_events, (std::vector<std::string>{"main 0", "main 0", "main 1"}));
    // Its label is free again, and a closed window refuses calls.
    EXPECT_TRUE(app->create_window(page_window("main")));
    auto other = app->window("other");
    ASSERT_TRUE(other->close());
    EXPECT_FALSE(other->show());
}

TEST_F(WinLayer, PostingToTheMainThreadFromAnother) {
    std::atomic<bool> ran_on_main{false};
    std::thread worker([&] {
        EXPECT_FALSE(app->is_main_thread());
        EXPECT_TRUE(app->post_main([&] { ran_on_main = app->is_main_thread(); }));
    });
    worker.join();
    EXPECT_TRUE(pump_until([&] { return ran_on_main.load(); }));

    // A query from a worker waits for the main thread's answer.
    ASSERT_TRUE(app->create_window(page_window("main")));
    std::atomic<bool> answered{false};
    std::thread asker([&] { answered = app->window("main")->is_visible().has_value(); });
    EXPECT_TRUE(pump_until([&] { return answered.load(); }));
    asker.join();

    app->shutdown();
    EXPECT_FALSE(app->post_main([] {}));
}

TEST_F(WinLayer, MonitorsAndTheCursor) {
    const auto monitors = app->monitors();
    ASSERT_FALSE(monitors.empty());
    const auto primary = app->primary_monitor();
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->position, (shell::PhysicalPosition{0, 0}));
    EXPECT_GT(primary->size.width, 0u);
    EXPECT_GE(primary->scale_factor, 1.0);
    ASSERT_TRUE(SetCursorPos(123, 234));
    EXPECT_TRUE(pump_until([&] { return app->cursor_position() == shell::PhysicalPosition{123, 234}; }));
}

// A move to a monitor of another scale: the window takes the system's rectangle, says so, and lays its
// views out again at the new scale.
TEST_F(WinLayer, AChangeOfScale) {
    auto plan = page_window("webapp");
    plan.decorations = false;
    plan.views.clear();
    ASSERT_TRUE(app->create_window(plan));
    auto window = app->window("webapp");
    std::vector<shell::WindowChange> changes;
    window->on_change([&](shell::WindowChange change) { changes.push_back(change); });
    shell::ViewSpec strip;
    strip.label = "webapp-strip";
    strip.url = "strip.html";
    strip.size = shell::LogicalSize{400, 40};
    ASSERT_TRUE(window->add_view(strip));
    shell::ViewSpec site;
    site.label = "webapp-site";
    site.url = "https://app.example.com/";
    site.foreign = true;
    site.separate_profile = true;
    site.position = {0, 40};
    ASSERT_TRUE(window->add_view(site));
    auto site_view = loaded_view("view-webapp-site");
    ASSERT_TRUE(site_view);

    RECT suggested{10, 10, 10 + 600, 10 + 450};
    SendMessageW(hwnd_of("webapp"), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(*window->scale_factor(), 1.5);
    EXPECT_EQ(std::count(changes.begin(), changes.end(), shell::WindowChange::ScaleFactorChanged), 1);
    EXPECT_EQ(*window->inner_size(), (shell::PhysicalSize{600, 450}));
    // The site fills the window below the strip: 40 logical pixels down, at 1.5.
    ASSERT_FALSE(site_view->bounds_set.empty());
    EXPECT_EQ(site_view->bounds_set.back(), (shell::win::ViewBounds{0, 60, 600, 390}));

    // Set bounds go through the scale too.
    ASSERT_TRUE(window->set_view_bounds("webapp-strip", {0, 0}, {400, 40}));
    auto strip_view = loaded_view("pages");
    ASSERT_TRUE(strip_view);
    EXPECT_EQ(strip_view->bounds_set.back(), (shell::win::ViewBounds{0, 0, 600, 60}));
}

// An exit with a code ends the loop with it; one without a code (the last window gone) is kept back.
TEST_F(WinLayer, ExitRequests) {
    std::vector<std::string> run_events;
    std::thread::id setup_thread;
    shell::win::Handlers handlers;
    auto engine = std::make_unique<test::StandInEngine>([](std::function<void()>) {});
    shell::win::WinApp runner({}, handlers, {}, std::move(engine), std::nullopt);
    ASSERT_TRUE(runner.create_window(page_window("main")));
    runner.post_main([&] {
        setup_thread = std::this_thread::get_id();
        static_cast<void>(runner.window("main")->close()); // the last window: an exit without a code
        runner.exit(3);
    });
    const int code = runner.run([&](shell::App&, shell::RunEvent& event) {
        run_events.push_back(std::to_string(static_cast<int>(event.kind)) +
                             (event.code ? " " + std::to_string(*event.code) : std::string()));
        if (event.kind == shell::RunEvent::Kind::ExitRequested && !event.code) {
            event.prevent_exit();
        }
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(setup_thread, std::this_thread::get_id());
    // The last window went first (refused), then the set-up ran, then the exit with its code went through.
    EXPECT_EQ(run_events, (std::vector<std::string>{"1", "0", "1 3", "2 3"}));
}

} // namespace
