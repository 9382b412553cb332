/*
 * Runs the program's set-up on a headless application and checks the windows, routes, log lines
 * and hotkey values that come out of it. A test writes the settings and the launch arguments
 * first, calls lib::setup, and then pumps the main thread, because part of the work is queued and
 * shows its result only after that. The parameterised suite adds a loopback service and a stored
 * session, to check which screen comes first for each kind of account and launch. The remaining
 * tests take the argument check, the panic hook and the window and run events by themselves.
 */
#include "api/device.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "dictation/lifecycle.hpp"
#include "hotkey/gesture_tracker.hpp"
#include "hotkey/shortcut.hpp"
#include "keys/key_table.hpp"
#include "lib/events.hpp"
#include "lib/panic.hpp"
#include "lib/setup.hpp"
#include "lib_fixture.hpp"
#include "secrets/stored_session.hpp"
#include "service/fake_service.hpp"
#include "support/environment.hpp"
#include "support/fake_credential_store.hpp"
#include "support/files.hpp"
#include "ui/main_window.hpp"

#include <fstream>

namespace test {
namespace {

using SetupHook = LibFixture;

// Keeps the messages of the program's own targets in the order they were logged, so that a line
// from another component cannot become the front one the tests compare.
std::vector<std::string> program_lines(const base::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& record : capture.records()) {
        // With a start position of 0, rfind can match only at index 0, which makes this a prefix
        // test: longer targets that begin the same way are kept too.
        if (record.target.rfind("orvane_desktop_lib", 0) == 0) {
            out.push_back(record.message);
        }
    }
    return out;
}

TEST_F(SetupHook, WithNoAccountItOpensTheMainWindowAtSignIn) {
    base::log::Capture capture;
    ASSERT_TRUE(lib::setup(app_));
    app_.pump();
    const auto lines = program_lines(capture);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Orvane 0.1.17 starting");
    const auto records = capture.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
        return r.level == spdlog::level::err && r.target == "orvane_desktop_lib" &&
               r.message.rfind("could not install the global hotkey: ", 0) == 0;
    })) << "without a global hook the program goes on without its shortcut";
    ASSERT_TRUE(app_.window_record("main"));
    EXPECT_TRUE(app_.window_record("overlay")) << "the bar is created at set-up";
    EXPECT_FALSE(app_.window_record("overlay")->visible);
    ASSERT_NE(state().tracker.get(), nullptr);
    // This test writes no settings file, so 400 is the interval the tracker gets when nothing is
    // stored.
    EXPECT_EQ(state().tracker.get()->double_tap_ms(), 400u);
}

TEST_F(SetupHook, AtLoginItStaysInTheTray) {
    app_.args_ = {"--background"};
    base::log::Capture capture;
    ASSERT_TRUE(lib::setup(app_));
    app_.pump();
    const auto lines = program_lines(capture);
    // The suffix comes from the launch argument set above; the same line without it is expected
    // for an ordinary start.
    EXPECT_EQ(lines.front(), "Orvane 0.1.17 starting (at login)");
    EXPECT_TRUE(
        capture.contains(spdlog::level::info, "orvane_desktop_lib", "started at login: staying in the tray"));
    EXPECT_FALSE(app_.window_record("main"));
}

// The three passes share one application and one settings file, so each also shows that a further
// set-up replaces the shortcut armed by the pass before.
TEST_F(SetupHook, LoadsTheSettingsAndArmsTheStoredShortcut) {
    struct Case {
        std::string key;
        std::uint32_t vk;
    };
    for (const Case& c : {Case{"F13", 124}, Case{"Escape", 163}, Case{"KeyA", 65}}) {
        // Doubled braces are how fmt writes literal ones; only the single {} is filled in, giving
        // "id":"F13" in the first pass.
        write_settings(fmt::format(R"({{"hotkey":{{"id":"{}","modifiers":["ctrl"],"double_tap_ms":250}},
                                       "onboarding_complete":false}})",
                                   c.key));
        // Starts as pressed, so that the check for false below proves that set-up resets it.
        hotkey::HOTKEY_DOWN.store(true);
        ASSERT_TRUE(lib::setup(app_));
        EXPECT_EQ(hotkey::HOTKEY_VK.load(), c.vk) << c.key;
        EXPECT_EQ(hotkey::HOTKEY_MODIFIERS.load(), 2u);
        EXPECT_FALSE(hotkey::HOTKEY_DOWN.load());
        EXPECT_EQ(state().settings.get().hotkey.double_tap_ms, 250u);
        // The stored 250 has to arrive in both places, the settings record and the tracker, which
        // is built from it; a tracker left at 400 would fail here.
        EXPECT_EQ(state().tracker.get()->double_tap_ms(), 250u);
    }
}

TEST_F(SetupHook, WithAnAccountBeforeOnboardingItOpensOnboarding) {
    write_settings(R"({"account_email":"a@b.c","onboarding_complete":false})");
    ASSERT_TRUE(lib::setup(app_));
    app_.pump();
    ASSERT_TRUE(app_.window_record("main"));
}

// No stored session to sign the site in with: the account is signed out before the window is built, and
// the settings screen comes up instead.
TEST_F(SetupHook, WithAnUnreadableSessionTheWebApplicationIsNotOpened) {
    write_settings(R"({"account_email":"a@b.c","onboarding_complete":true})");
    ASSERT_TRUE(lib::setup(app_));
    // The window appears only once the sign-out is through, so the test waits for it rather than
    // trusting a single pump.
    ASSERT_TRUE(app_.pump_until([&] { return app_.window_record("main").has_value(); }));
    EXPECT_FALSE(app_.window_record("webapp"));
    EXPECT_FALSE(state().settings.get().account_email.has_value());
}

// A fake service that outlives the application handle, whose tasks may still be talking to it.
struct WithService {
    // Sits in a base class listed before SetupHook because bases are destroyed in reverse order:
    // the application goes first, then the service. As a member of the derived fixture it would be
    // destroyed before the application.
    fake::FakeService service_;
};

// One row of the table below: args, account and onboarded are the input, and the fields from
// routes on are what set-up must lead to.
struct FirstScreenCase {
    const char* name;
    std::vector<std::string> args;
    bool account;
    bool onboarded;
    std::optional<std::vector<std::string>> routes; // the main page's routes; nothing: no main window
    bool webapp;
    bool refresh;   // the account's record is fetched
    bool dictation; // a latched dictation starts
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// its messages instead of the bytes of the struct.
void PrintTo(const FirstScreenCase& c, std::ostream* os) { *os << c.name; }

// Set-up against the fake service, with a stored session for the account the settings name.
class SetupFirstScreen : public WithService,
                         public SetupHook,
                         public ::testing::WithParamInterface<FirstScreenCase> {
  protected:
    SetupFirstScreen() {
        // Stored for every case, also those whose settings name no account. It expires an hour
        // from now, so it is still valid while the test runs, and its address is the one the
        // settings use.
        store_->put("ai.orvane.desktop", "session",
                    secrets::render_session(secrets::Session{"access-1", "refresh-1", api::unix_now() + 3600,
                                                             "ann@example.com", std::nullopt}));
    }

    // The routes the main page hears once it listens for them; nothing when no main window was opened.
    std::optional<std::vector<std::string>> main_routes() {
        // A failed listen means that there is no main window. That gives nullopt, which differs
        // from an empty list: a window that was opened but sent nowhere.
        if (!app_.listen("main", "app://navigate")) {
            return std::nullopt;
        }
        std::vector<std::string> out;
        for (const auto& event : app_.events_named("app://navigate")) {
            out.push_back(event.payload.get<std::string>());
        }
        return out;
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& event : app_.events_named("dictation://state")) {
            out.push_back(event.payload["status"].get<std::string>());
        }
        return out;
    }

    // Counts the fetches of the account's record by the requests that reached the service, whoever
    // asked for them.
    std::size_t refreshes() const {
        return service_.requests_to("GET", "/api/v1/dictation/bootstrap").size();
    }

    // The base fixture's fakes_ is already built when this initialiser runs, and store_ is set
    // before the constructor's body puts the session into it.
    std::shared_ptr<FakeCredentialStore> store_ = fakes_.credentials;
};

TEST_P(SetupFirstScreen, FollowsTheAccountAndTheLaunchArguments) {
    const FirstScreenCase& c = GetParam();
    // The base URL leads to the loopback service, so the requests counted later arrive there.
    // Without an account the address is written as null.
    write_settings(nlohmann::json{
        {"base_url", service_.base_url()},
        {"account_email", c.account ? nlohmann::json("ann@example.com") : nullptr},
        {"onboarding_complete",
         c.onboarded}}.dump());
    app_.args_ = c.args;
    ASSERT_TRUE(lib::setup(app_));
    app_.pump();
    if (c.webapp) {
        // The window may be created and shown after further tasks have run, hence a wait for it to
        // be visible and not merely present.
        EXPECT_TRUE(app_.pump_until([&] {
            auto webapp = app_.window_record("webapp");
            return webapp && webapp->visible;
        }));
    } else {
        EXPECT_FALSE(app_.window_record("webapp"));
    }
    if (c.refresh) {
        // A dictation's start fetches the record too, when it names no recogniser socket.
        EXPECT_TRUE(app_.pump_until([&] { return refreshes() >= 1; }));
    }
    EXPECT_EQ(main_routes(), c.routes);
    if (c.dictation) {
        // Asserted rather than expected, since front() on an empty list would be undefined.
        ASSERT_FALSE(statuses().empty());
        EXPECT_EQ(statuses().front(), "preparing");
        EXPECT_EQ(state().pending_latched.get(), std::optional<bool>(true));
    } else {
        EXPECT_TRUE(statuses().empty());
    }
    if (!c.refresh) {
        // Long enough for a refresh started at set-up to reach the loopback service.
        app_.pump_until([] { return false; }, std::chrono::milliseconds(100));
        // The wait above can end only by its time limit, as its condition never holds; a request
        // sent in that time would have been counted.
        EXPECT_EQ(refreshes(), 0u);
    }
}

using Routes = std::vector<std::string>;
// The columns follow the fields of FirstScreenCase. In "AtLogin", for example, an onboarded
// account with --background gets no main window (nullopt) and no web application, yet its record
// is still fetched (true) and no dictation starts.
const FirstScreenCase FIRST_SCREENS[] = {
    {"NoAccount", {}, false, false, Routes{"sign-in"}, false, false, false},
    {"BeforeOnboarding", {}, true, false, Routes{"onboarding"}, false, true, false},
    {"Onboarded", {}, true, true, std::nullopt, true, true, false},
    {"AtLogin", {"--background"}, true, true, std::nullopt, false, true, false},
    {"AtLoginWithNoAccount", {"--background"}, false, false, std::nullopt, false, false, false},
    {"DictateOnboarded", {"--dictate"}, true, true, std::nullopt, true, true, true},
    // The start finds no account and opens the main window at "sign-in" again, instead of recording.
    {"DictateWithNoAccount", {"--dictate"}, false, false, Routes{"sign-in"}, false, false, false},
    {"ArgumentsThatOnlyLookLikeOurs",
     {"--dictate=1", "--Dictate", "--Background"},
     true,
     true,
     std::nullopt,
     true,
     true,
     false},
};
INSTANTIATE_TEST_SUITE_P(Cases,
                         SetupFirstScreen,
                         ::testing::ValuesIn(FIRST_SCREENS),
                         [](const ::testing::TestParamInfo<FirstScreenCase>& info) {
                             // The name becomes part of the test's name, so each row needs a
                             // unique one made of letters and digits.
                             return info.param.name;
                         });

// The match is exact and case-sensitive but does not depend on the position: --background counts
// as the second argument too. An empty list is no start at login.
TEST(StartedAtLogin, OnlyTheWholeArgumentMatches) {
    EXPECT_TRUE(lib::started_at_login({"--dictate", "--background"}));
    EXPECT_FALSE(lib::started_at_login({"--Background", "--background=1", "-background", "--backgroundx"}));
    EXPECT_FALSE(lib::started_at_login({}));
}

TEST(Panic, DescribesThePanic) {
    EXPECT_EQ(lib::describe_panic(nullptr), "terminate called without an active exception");
    // The program's own Panic is shown as its bare message, while other standard exceptions get
    // their type in front.
    EXPECT_EQ(lib::describe_panic(std::make_exception_ptr(shell::Panic("Failed to setup app: no tray"))),
              "Failed to setup app: no tray");
    EXPECT_EQ(lib::describe_panic(std::make_exception_ptr(std::out_of_range("index 3"))),
              "std::out_of_range: index 3");
    // A thrown value that is no std::exception carries no message, so only its type can be named.
    EXPECT_EQ(lib::describe_panic(std::make_exception_ptr(42)), "int");
}

TEST(Panic, LogsThenPassesOnToTheHookItReplaced) {
    // Windows runs a death test in a new process of its own, which must find the same file.
    if (!base::env("ORVANE_TEST_PANIC_LOG")) {
        // The child inherits this variable. If it built the path itself, its own process id would
        // lead to another file and the parent would read nothing.
        test::set_env("ORVANE_TEST_PANIC_LOG",
                      (std::filesystem::temp_directory_path() /
                       ("orvane-panic-" + std::to_string(test::process_id()) + ".log"))
                          .string());
    }
    const std::filesystem::path file = *base::env("ORVANE_TEST_PANIC_LOG");
    // Removes what an earlier run may have left, so that the line found at the end was written by
    // this one.
    std::filesystem::remove(file);
    // In a child process, since the chain ends the process.
    EXPECT_DEATH(
        {
            std::set_terminate([] {
                // EXPECT_DEATH matches its pattern against the child's stderr, so the earlier
                // handler has to announce itself there before it aborts.
                std::fputs("previous hook ran\n", stderr);
                std::abort();
            });
            lib::install_panic_hook();
            lib::install_panic_hook(); // a second install keeps one link in the chain
            base::log::init(false, file);
            std::thread([] { throw std::runtime_error("on a worker"); }).join();
        },
        "previous hook ran");
    // Read in the parent after the child has died, which shows that the panic line reached the
    // file before the process ended.
    const std::string log = test::read_file(file);
    EXPECT_NE(log.find("][orvane_desktop_lib][ERROR] panic: std::runtime_error: on a worker\n"),
              std::string::npos)
        << log;
    std::filesystem::remove(file);
}

// The overlay is the counter-example: its close request is neither prevented nor turned into a
// hide.
TEST_F(SetupHook, ClosingTheMainOrWebAppWindowHidesIt) {
    for (const std::string label : {"main", "webapp", "overlay"}) {
        shell::WindowSpec plan;
        plan.label = label;
        auto window = app_.create_window(plan);
        ASSERT_TRUE(window);
        shell::WindowEvent event(shell::WindowEvent::Kind::CloseRequested);
        lib::on_window_event(app_, **window, event);
        const bool kept = label != "overlay";
        EXPECT_EQ(event.close_prevented(), kept) << label;
        const auto calls = app_.window_record(label)->calls;
        EXPECT_EQ(std::find(calls.begin(), calls.end(), "hide") != calls.end(), kept) << label;
    }
}

// Having a code is what counts, not its value: 0 lets the exit through, while a request without
// one is prevented and the program keeps running. The final Exit event is not held back either.
TEST_F(SetupHook, OnlyAnExitRequestWithACodeGoesThrough) {
    shell::RunEvent without(shell::RunEvent::Kind::ExitRequested);
    lib::on_run_event(app_, without);
    EXPECT_TRUE(without.exit_prevented());
    shell::RunEvent with(shell::RunEvent::Kind::ExitRequested, 0);
    lib::on_run_event(app_, with);
    EXPECT_FALSE(with.exit_prevented());
    shell::RunEvent exit(shell::RunEvent::Kind::Exit, 0);
    lib::on_run_event(app_, exit);
    EXPECT_FALSE(exit.exit_prevented());
}

} // namespace
} // namespace test
