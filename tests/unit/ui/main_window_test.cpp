#include "base/log.hpp"
#include "state/app_state.hpp"
#include "support/headless_app.hpp"
#include "ui/main_window.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Calls = std::vector<std::string>;

class MainWindow : public ::testing::Test {
  protected:
    // The state has to be managed before set_theme looks it up.
    void SetUp() override { app_.manage(std::make_shared<dictation::AppState>()); }

    std::vector<std::string> routes() const {
        std::vector<std::string> out;
        for (const auto& e : app_.events_named("app://navigate")) {
            out.push_back(e.payload.get<std::string>());
        }
        return out;
    }
    // value() throws when no window has this label, so a missing window fails the test instead of
    // passing for one without calls.
    Calls calls(const std::string& label) const { return app_.window_record(label).value().calls; }
    void set_theme(dictation::Theme theme) {
        app_.state<dictation::AppState>().settings.with([&](dictation::Settings& s) { s.theme = theme; });
    }

    test::HeadlessApp app_;
    base::log::Capture logs_;
};

TEST_F(MainWindow, FirstCallBuildsTheWindowAndBringsItForward) {
    // A theme other than null is set on purpose: the seed checked below must still say null, which
    // shows that the setting does not leak into it.
    set_theme(dictation::Theme::Light);
    ui::show_main(app_);

    auto record = app_.window_record("main").value();
    EXPECT_EQ(record.plan.title, "Orvane");
    EXPECT_EQ(record.plan.inner_size, (shell::LogicalSize{560, 720}));
    EXPECT_EQ(record.plan.min_inner_size, (shell::LogicalSize{460, 560}));
    ASSERT_EQ(record.plan.views.size(), 1u);
    EXPECT_EQ(record.plan.views[0].url, "index.html");
    EXPECT_EQ(record.plan.views[0].init_scripts, Calls{"window.__orvaneSeed = { theme: null };"});
    EXPECT_EQ(record.calls, (Calls{"show", "unminimize", "set_focus"}));

    // The second call finds the window and only repeats the three steps, giving six entries in the
    // same record.
    ui::show_main(app_);
    EXPECT_EQ(calls("main"), (Calls{"show", "unminimize", "set_focus", "show", "unminimize", "set_focus"}));
    EXPECT_TRUE(routes().empty());
}

// The setting is the account's, which the page reads itself; only a site's report overrides it.
TEST_F(MainWindow, SeedCarriesOnlyAThemeTheSiteReported) {
    EXPECT_EQ(ui::main_seed_from_report("dark"), "window.__orvaneSeed = { theme: 'dark' };");
    EXPECT_EQ(ui::main_seed_from_report("light"), "window.__orvaneSeed = { theme: 'light' };");
    EXPECT_EQ(ui::main_seed_from_report(std::nullopt), "window.__orvaneSeed = { theme: null };");
    // Text that is not exactly a known theme yields null and is never copied into the script,
    // where its quote would end the string early.
    EXPECT_EQ(ui::main_seed_from_report("light'); alert('"), "window.__orvaneSeed = { theme: null };");
}

// The page cannot hear a route before it listens for routes, which it does a while after its load (its
// other listeners first); the route goes out once it listens.
TEST_F(MainWindow, RouteOfTheCallThatBuildsTheWindowArrivesOnceThePageListens) {
    ui::show_main(app_, "update");
    EXPECT_TRUE(routes().empty());

    ASSERT_TRUE(app_.listen("main", "dictation://bar"));
    EXPECT_TRUE(routes().empty());
    ASSERT_TRUE(app_.listen("main", "app://navigate"));
    EXPECT_EQ(routes(), Calls{"update"});

    // A reload, which listens again, sends nothing again; later routes go out at once.
    ASSERT_TRUE(app_.listen("main", "app://navigate"));
    ui::show_main(app_, "settings");
    ui::show_main(app_);
    EXPECT_EQ(routes(), (Calls{"update", "settings"}));
}

TEST_F(MainWindow, NewestRouteWinsWhileThePageLoads) {
    ui::show_main(app_, "sign-in");
    ui::show_main(app_, "update");
    // One route is held at a time, so "update" has replaced "sign-in", and a call without a route
    // leaves the held one in place.
    ui::show_main(app_);
    app_.listen("main", "app://navigate");
    EXPECT_EQ(routes(), Calls{"update"});
}

TEST_F(MainWindow, FailedBuildIsLoggedAndRetried) {
    app_.fail_create_window_ = true;
    ui::show_main(app_, "sign-in");

    // The logged text is the whole error chain, the outer step first and the cause last, joined by
    // colons.
    EXPECT_TRUE(
        logs_.contains(spdlog::level::err, "orvane_desktop_lib::ui",
                       "could not open the main window: creating the main window: the window could not "
                       "be created"));
    // A failed build must leave no window behind, or the retry would find the label taken and
    // build nothing.
    EXPECT_FALSE(app_.window_record("main"));
    EXPECT_TRUE(routes().empty());

    app_.fail_create_window_ = false;
    ui::show_main(app_, "sign-in");
    app_.listen("main", "app://navigate");
    EXPECT_EQ(calls("main"), (Calls{"show", "unminimize", "set_focus"}));
    // Both calls asked for "sign-in", yet it arrives once: the failed attempt must not add a
    // second delivery.
    EXPECT_EQ(routes(), Calls{"sign-in"});
}

// Calls from worker threads are carried out on the main thread one after the other, so the second
// finds the window the first built instead of failing on the taken label.
TEST_F(MainWindow, CallsFromOtherThreadsBuildOneWindow) {
    std::thread a([&] { ui::show_main(app_, "onboarding"); });
    std::thread b([&] { ui::show_main(app_, "update"); });
    a.join();
    b.join();
    EXPECT_FALSE(app_.window_record("main")); // nothing happens off the main thread

    // Pumping carries out both queued calls on this thread. Each adds three window calls, so six
    // show that both ran, and the empty log shows that neither build failed. Which thread queued
    // first is open, so the routes are not compared.
    app_.pump();
    EXPECT_EQ(calls("main").size(), 6u);
    EXPECT_TRUE(logs_.messages("orvane_desktop_lib::ui").empty());
}

TEST_F(MainWindow, FocusRemainingWindow) {
    struct Case {
        const char* name;
        std::optional<bool> main_visible; // nothing: no main window
        std::optional<bool> webapp_visible;
        bool webapp_focused;
    };
    // The web app's window gets the focus only if it is visible and the main window is hidden or
    // absent. False stands for a window that exists but is hidden, nullopt for one that is not
    // created at all.
    const Case cases[] = {
        {"main visible", true, true, false},
        {"main hidden, web app visible", false, true, true},
        {"no main, web app visible", std::nullopt, true, true},
        {"both hidden", false, false, false},
        {"no windows", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh app for each case keeps the windows and calls of earlier rows out of this one.
        test::HeadlessApp app;
        app.manage(std::make_shared<dictation::AppState>());
        for (auto [label, visible] :
             {std::pair{"main", c.main_visible}, std::pair{"webapp", c.webapp_visible}}) {
            if (visible) {
                shell::WindowSpec plan;
                plan.label = label;
                plan.visible = *visible;
                ASSERT_TRUE(app.create_window(plan));
            }
        }

        ui::focus_remaining_window(app);

        if (c.webapp_visible) {
            EXPECT_EQ(app.window_record("webapp")->calls, c.webapp_focused ? Calls{"set_focus"} : Calls{});
        }
        // The main window gets no call in any case, not even when it is visible and the reason the
        // web app is left alone.
        if (c.main_visible) {
            EXPECT_TRUE(app.window_record("main")->calls.empty());
        }
    }
}

} // namespace
