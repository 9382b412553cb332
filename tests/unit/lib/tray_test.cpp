/*
 * Checks the tray's menu table, what each entry does, and what a click on the icon opens. The
 * handlers are called directly with an id or an event, and their effect is read from the recorded
 * actions, the routes sent to the main window, the windows created and the exit code.
 */
#include "lib/tray.hpp"
#include "unit/lib/tray_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using Calls = std::vector<std::string>;

class TrayMenu : public test::TrayFixture {
  protected:
    // Changes the settings in memory only; the account counts as signed in once it has an address,
    // whether onboarding is done or not.
    void sign_in(bool onboarded) {
        app_.state<dictation::AppState>().settings.with([&](dictation::Settings& s) {
            s.account_email = "ann@example.org";
            s.onboarding_complete = onboarded;
        });
    }
    std::vector<std::string> routes() const {
        std::vector<std::string> out;
        for (const auto& e : app_.events_named("app://navigate")) {
            out.push_back(e.payload.get<std::string>());
        }
        return out;
    }
};

TEST_F(TrayMenu, EntriesInOrder) {
    Calls ids;
    for (const auto& entry : lib::TRAY_MENU) {
        // An entry with an empty id is a separator and becomes "-", so the list below checks the
        // grouping as well as the order.
        ids.push_back(entry.id.empty() ? "-" : std::string(entry.id) + " " + std::string(entry.label));
    }
    EXPECT_EQ(ids, (Calls{"dictate Start dictation", "open Open Orvane", "-", "settings Settings…",
                          "history Dictation history", "permissions Permissions…", "-",
                          "update Check for updates…", "-", "quit Quit Orvane"}));
}

TEST_F(TrayMenu, ItemActions) {
    struct Case {
        const char* id;
        Calls calls;
        Calls routes;
        std::optional<int> exit_code;
    };
    // "update" is the one id here that leads to both an action and a route. The last two rows, a
    // capital letter and a trailing space, show that ids are compared exactly and that an unknown
    // one does nothing.
    const Case cases[] = {
        {"dictate", {"start latched"}, {}, std::nullopt},
        {"open", {"open webapp (no path)"}, {}, std::nullopt},
        {"settings", {}, {"settings"}, std::nullopt},
        {"history", {"open webapp /dictations"}, {}, std::nullopt},
        {"permissions", {}, {"onboarding"}, std::nullopt},
        {"update", {"check for updates"}, {"update"}, std::nullopt},
        {"quit", {"abort"}, {}, 0},
        {"Quit", {}, {}, std::nullopt},
        {"settings ", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        test::HeadlessApp app;
        app.manage(std::make_shared<dictation::AppState>());
        // A copy of the fixture's actions in a fresh application: they still write to the
        // fixture's calls_, while routes, windows and exit code start anew for each case.
        app.manage(std::make_shared<lib::TrayActions>(app_.state<lib::TrayActions>()));
        // Shared by all cases, so the calls of the one before have to go.
        calls_.clear();

        lib::on_tray_menu_event(app, c.id);
        // Where the entry opened no main window there is nothing to listen on, and the list of
        // routes stays empty.
        app.listen("main", "app://navigate");

        EXPECT_EQ(calls_, c.calls);
        Calls routes;
        for (const auto& e : app.events_named("app://navigate")) {
            routes.push_back(e.payload.get<std::string>());
        }
        EXPECT_EQ(routes, c.routes);
        EXPECT_EQ(app.exit_code_, c.exit_code);
    }
}

// Only a left click's release opens anything. The double click, enter and move rows carry the same
// button and state, so a handler that ignored the kind would fail on them.
TEST_F(TrayMenu, LeftClickOpensTheProgramOnRelease) {
    struct Case {
        const char* name;
        shell::TrayIconEvent event;
        bool opens;
    };
    using K = shell::TrayIconEvent::Kind;
    const Case cases[] = {
        {"left release", {K::Click, shell::MouseButton::Left, shell::ButtonState::Up}, true},
        {"left press", {K::Click, shell::MouseButton::Left, shell::ButtonState::Down}, false},
        {"right release", {K::Click, shell::MouseButton::Right, shell::ButtonState::Up}, false},
        {"double click", {K::DoubleClick, shell::MouseButton::Left, shell::ButtonState::Up}, false},
        {"enter", {K::Enter, shell::MouseButton::Left, shell::ButtonState::Up}, false},
        {"move", {K::Move, shell::MouseButton::Left, shell::ButtonState::Up}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HeadlessApp app;
        app.manage(std::make_shared<dictation::AppState>());
        lib::on_tray_icon_event(app, c.event);
        // This application has no account, so opening the program means creating the main window,
        // which makes its presence the sign to check.
        EXPECT_EQ(app.window_record("main").has_value(), c.opens);
    }
}

TEST_F(TrayMenu, OpenFromTrayFollowsTheAccount) {
    lib::open_from_tray(app_); // signed out: the main window, no route
    app_.listen("main", "app://navigate");
    EXPECT_TRUE(app_.window_record("main"));
    EXPECT_TRUE(routes().empty());
    EXPECT_TRUE(calls_.empty());

    // An account that has not finished onboarding is still not taken to the web application; only
    // the third step, with onboarding complete, gets there.
    sign_in(false);
    lib::open_from_tray(app_);
    EXPECT_TRUE(calls_.empty());

    sign_in(true);
    lib::open_from_tray(app_);
    EXPECT_EQ(calls_, Calls{"open webapp (no path)"});
}

} // namespace
