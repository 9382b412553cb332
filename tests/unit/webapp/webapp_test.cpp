/*
 * Exercises the web-application window on a headless App: opening and signing in, layout, width,
 * theme, navigation, new windows, downloads, permissions and sign-out. A test arranges the
 * session, the settings and scripted service replies, opens the window on the run time while the
 * test thread pumps main-thread work, then feeds requests to the view callbacks and reads back
 * window records, logs and service requests. The reported theme and the remembered width outlive a
 * window, so the fixture resets them on both sides of a test. Many tests are tables whose rows
 * share one App, so a row either clears what it left behind or relies on what the row before it
 * left.
 */
#include "account/access_token.hpp"
#include "account/client_from_state.hpp"
#include "api/device.hpp"
#include "commands/account_flows.hpp"
#include "service/site.hpp"
#include "theme/reported_theme.hpp"
#include "unit/account/account_fixture.hpp"
#include "webapp/actions.hpp"
#include "webapp/theme.hpp"
#include "webapp/window.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <regex>

namespace {

using namespace std::chrono_literals;
using account_test::AccountFixture;
using Calls = std::vector<std::string>;

// The log target passed to the log lookups below together with a level and a message, so these
// expectations concern lines logged under this name.
constexpr const char* TARGET = "orvane_desktop_lib::webapp";

// A plan with nothing but a label, for tests that need a window to exist without going through
// webapp::open and therefore without its strip and site views.
shell::WindowSpec window_plan(const std::string& label) {
    shell::WindowSpec plan;
    plan.label = label;
    return plan;
}

// The access token is fixed because the tests look for "Bearer access" in requests. The expiry
// lies 3600 seconds ahead, so the token counts as current while a test runs. Only the refresh
// token varies, which lets a test recognise its own session in the logout body.
secrets::Session session(std::string refresh) {
    return secrets::Session{"access", std::move(refresh), api::unix_now() + 3600, "ann@example.com", "Ann"};
}

// Compares whole entries, not parts of them: "show" does not match an entry that merely contains
// the word, and a bounds call must agree in label, position and size.
bool has(const Calls& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The web-application window on the headless App, against the fake service and its site.
class Webapp : public AccountFixture {
  protected:
    // Both values live outside the window and the App, so one left by an earlier test in the same
    // process would change the seed, the paint or the first width toggle of this one.
    Webapp() {
        webapp::REPORTED_THEME.set(std::nullopt);
        webapp::REMEMBERED_WIDTH.set(std::nullopt);
        // As the wiring hands it to every sign-out.
        engine_->clear_site = [this] { webapp::clear_site(app_); };
    }
    // Clears them again on the way out, so that tests using another fixture start without a theme
    // or width reported here.
    ~Webapp() override {
        webapp::REPORTED_THEME.set(std::nullopt);
        webapp::REMEMBERED_WIDTH.set(std::nullopt);
    }

    // The refresh token is the one that SigningOutInTheSite expects to find in the logout request.
    void signed_in() { sign_in_locally(session("refresh-1")); }
    // Changes the address that pages resolve against. The text is stored unchecked, which is how
    // the tests plant a base that cannot be parsed.
    void set_base(const std::string& base) {
        state_->settings.with([&](dictation::Settings& s) { s.base_url = base; });
    }
    void set_theme(dictation::Theme theme) {
        state_->settings.with([&](dictation::Settings& s) { s.theme = theme; });
    }

    // Opens on the run time while the test thread serves as the main thread.
    bool open(std::optional<std::string> path = std::nullopt) {
        // Polling with a zero wait keeps the test thread free to run main-thread work. Calling
        // get() straight away would block that thread while the open may still be waiting for it
        // to build the window. get() follows once the future is ready and so returns at once.
        auto done = start(webapp::open(*engine_, std::move(path)));
        app_.pump_until([&] { return done.wait_for(0s) == std::future_status::ready; });
        return done.get();
    }

    // Holds its own copy of the window's record. view() returns a pointer into that copy, so the
    // object must stay alive for as long as the pointer is used; callers keep it in a local before
    // asking for a view. It is a snapshot and does not follow later changes.
    struct WindowRecordView {
        std::optional<test::WindowRecord> record;
        // Gives null both when there is no record and when no view has the label, so callers test
        // the pointer before using it.
        const shell::ViewSpec* view(const std::string& label) const {
            if (!record) {
                return nullptr;
            }
            for (const auto& v : record->plan.views) {
                if (v.label == label) {
                    return &v;
                }
            }
            return nullptr;
        }
    };
    WindowRecordView window() const { return WindowRecordView{app_.window_record("webapp")}; }
    // A missing record and a window without calls both give an empty list. Tests that expect an
    // empty list therefore open the window first.
    Calls calls(const std::string& label = "webapp") const {
        auto record = app_.window_record(label);
        return record ? record->calls : Calls{};
    }
    // The address the site view was planned with. Later navigations are not reflected here; they
    // appear in the recorded calls as "navigate[webapp-site] ...".
    std::string site_url() const {
        const auto record = window();
        const auto* site = record.view("webapp-site");
        return site ? site->url : std::string();
    }
    // A navigation that the document the view shows started itself, unless another initiator is given.
    bool navigate(const std::string& view,
                  const std::string& url,
                  const std::string& document,
                  bool main_frame = true,
                  bool redirect = false,
                  bool by_program = false) {
        auto shown = webapp::read_address(document);
        shell::NavigationRequest request{url, document, main_frame, redirect, by_program};
        request.initiator = by_program || redirect || !shown ? std::string() : webapp::origin_of(*shown);
        return navigate(view, request);
    }
    bool navigate(const std::string& view, const shell::NavigationRequest& request) {
        // The answer says whether the view may load the address. It is absent when the App has
        // none to give, for example because the window is gone; the expectation then fails, and
        // value_or only supplies something to return.
        auto answer = app_.navigate_view("webapp", view, request);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(true);
    }
    bool informed(const std::string& message) const {
        return logs_.contains(spdlog::level::info, TARGET, message);
    }
    // The window's report key, as its site script hands it to the injected scripts: "?key=...".
    std::string key() const {
        const auto record = window();
        const auto* site = record.view("webapp-site");
        // Looks for the end of a call whose last argument is 32 lower-case hexadecimal digits,
        // preceded by another quoted argument. The pattern is static, so it is compiled once for
        // the whole run.
        static const std::regex pattern(R"re(", "([0-9a-f]{32})"\);)re");
        std::smatch found;
        // The conditions are ordered so that the script is read only after the view and its first
        // script are known to exist. ADD_FAILURE is used because the ASSERT macros return without
        // a value and cannot stand in a function that returns a string.
        if (site == nullptr || site->init_scripts.empty() ||
            !std::regex_search(site->init_scripts[0], found, pattern)) {
            ADD_FAILURE() << "no report key in the site script";
            return {};
        }
        // The prefix makes the result ready to append to a report address. It is five characters
        // long, which is why a test that wants the bare key takes substr(5).
        return "?key=" + found[1].str();
    }
    bool warned(const std::string& message) const {
        return logs_.contains(spdlog::level::warn, TARGET, message);
    }

    // Each entry pairs whether the window was painted light with the border colour. The colour is
    // written blue, green, red from the high byte down, the reverse of the order in the background
    // call.
    std::vector<std::pair<bool, std::uint32_t>> chrome() const { return fakes_.chrome->paints(); }
};

// Reference resolution against the base address, in a table.
TEST_F(Webapp, PageAddressesResolveAgainstTheBase) {
    struct Case {
        std::string base;
        std::string path;
        std::string page; // empty: fails with `error`
        std::string error = {};
    };
    // The base's trailing slash matters: "x" against ".../clinic/" stays inside clinic, while
    // against ".../clinic" it replaces the last segment. A leading slash replaces the whole path,
    // and an absolute address replaces everything, another host included, because page_address
    // only resolves; the host is checked when a window opens. A base without a scheme is not an
    // address.
    const std::vector<Case> cases{
        {"https://app.orvane.ai/clinic/", "/x", "https://app.orvane.ai/x"},
        {"https://app.orvane.ai/clinic/", "x", "https://app.orvane.ai/clinic/x"},
        {"https://app.orvane.ai/clinic", "x", "https://app.orvane.ai/x"},
        {"https://app.orvane.ai/clinic/", "https://other/", "https://other/"},
        {"https://app.orvane.ai/clinic/", "/dictations?day=1", "https://app.orvane.ai/dictations?day=1"},
        {"https://app.orvane.ai", "x y", "", "x y is not a page of this Orvane"},
        {"not a url", "/x", "", "not a url is not a valid address"},
        {"app.orvane.ai/clinic", "/x", "", "app.orvane.ai/clinic is not a valid address"},
    };
    for (const auto& c : cases) {
        set_base(c.base);
        auto page = webapp::page_address(*engine_, c.path);
        if (c.page.empty()) {
            ASSERT_FALSE(page) << c.base << " " << c.path;
            EXPECT_EQ(page.error().message(), c.error);
            // chain() is the message followed by its causes. Three more characters than the
            // message is the least it can have with a separator of two and a cause of at least
            // one, so this proves a cause is there without fixing the parser's wording.
            EXPECT_GE(page.error().chain().size(), c.error.size() + 3) << "the parser's cause is kept";
        } else {
            ASSERT_TRUE(page) << c.base << " " << c.path << ": " << page.error().chain();
            EXPECT_EQ(page->buffer(), c.page) << c.base << " " << c.path;
        }
    }
}

// The site is one origin: its host and its port, the scheme's own when none is written.
TEST_F(Webapp, OnlyTheBaseHostAndPortIsASite) {
    struct Case {
        std::string base;
        std::string address;
        bool allowed;
    };
    const std::vector<Case> cases{
        {"https://app.orvane.ai", "https://app.orvane.ai/session/1", true},
        {"https://app.orvane.ai", "https://APP.orvane.ai:443/x", true},
        {"https://app.orvane.ai", "https://app.orvane.ai:8443/x", false},
        {"https://app.orvane.ai:8443", "https://app.orvane.ai/x", false},
        {"https://app.orvane.ai", "http://app.orvane.ai/x", false},
        {"https://app.orvane.ai", "https://evil.example/x", false},
        {"https://app.orvane.ai", "javascript:alert(1)", false},
        {"https://app.orvane.ai", "file:///etc/passwd", false},
        {"http://127.0.0.1:4000", "http://127.0.0.1:4000/session", true},
        {"http://127.0.0.1:4000", "http://localhost:4000/session", false},
        {"http://127.0.0.1:4000", "http://127.0.0.1:4001/session", false},
        {"http://127.0.0.1:4000", "http://127.0.0.1/session", false},
        {"http://127.0.0.1", "http://127.0.0.1:80/session", true},
        {"http://localhost:4000", "http://localhost:4000/session", true},
        {"http://[::1]:4000", "http://[::1]:4000/", true},
    };
    for (const auto& c : cases) {
        auto base = boost::urls::parse_uri(c.base);
        auto address = boost::urls::parse_uri(c.address);
        // Stops here if either text fails to parse, since the next line dereferences both results.
        ASSERT_TRUE(base && address);
        EXPECT_EQ(webapp::on_site(*address, *base), c.allowed) << c.address << " on " << c.base;
    }
    // An origin is written in one form so that it can be compared as text: scheme and host in
    // lower case, the scheme's default port dropped, path and query removed, and the brackets of
    // an IPv6 host kept.
    EXPECT_EQ(webapp::origin_of(*boost::urls::parse_uri("HTTPS://App.Orvane.ai:443/x?y")),
              "https://app.orvane.ai");
    EXPECT_EQ(webapp::origin_of(*boost::urls::parse_uri("http://127.0.0.1:4000/")), "http://127.0.0.1:4000");
    EXPECT_EQ(webapp::origin_of(*boost::urls::parse_uri("http://[::1]:80/")), "http://[::1]");
}

TEST_F(Webapp, OpeningSignsTheWindowInAndBuildsItHidden) {
    signed_in();
    ASSERT_TRUE(open());
    auto requests = service_.requests_to("POST", "/api/v1/auth/web_session");
    ASSERT_EQ(requests.size(), 1u);
    // Opening without a path sends an empty object, not a null return_to.
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access");

    auto record = app_.window_record("webapp");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->plan.title, "Orvane");
    // Sizes in the plan are logical, so they hold at any scale factor.
    EXPECT_EQ(record->plan.inner_size, (shell::LogicalSize{1280, 860}));
    EXPECT_EQ(record->plan.min_inner_size, (shell::LogicalSize{280, 600}));
    EXPECT_FALSE(record->plan.decorations);
    // The plan starts hidden, and a later show call makes the window visible once it has been
    // painted and given its views. The last expectations on the record check that it does end up
    // visible.
    EXPECT_FALSE(record->plan.visible);
    // The strip comes first and the site second; the checks below index the views in that order.
    ASSERT_EQ(record->plan.views.size(), 2u);
    const auto& strip = record->plan.views[0];
    EXPECT_EQ(strip.label, "webapp-strip");
    EXPECT_EQ(strip.url, "strip.html");
    EXPECT_FALSE(strip.focused);
    EXPECT_FALSE(strip.accept_drops);
    EXPECT_FALSE(strip.foreign);
    // No width is remembered in a fresh fixture, so restoresNext is false: the first click on the
    // width control will narrow the window.
    EXPECT_EQ(strip.init_scripts,
              Calls{"window.__orvaneSeed = { restoresNext: false, theme: 'dark', controls: true };"});
    const auto& site = record->plan.views[1];
    EXPECT_EQ(site.label, "webapp-site");
    EXPECT_EQ(site.url, service_.base_url() + "/session/one-time");
    // The site gets a profile of its own and is marked foreign, while the strip, which is the
    // program's own page, is not. Clearing the site's data at sign-out names this view.
    EXPECT_TRUE(site.separate_profile);
    EXPECT_TRUE(site.foreign);
    ASSERT_EQ(site.init_scripts.size(), 1u);
    // rfind with position 0 tests for a prefix, so the theme script must come first in the single
    // init script. The second argument is false because opening does not override a theme the user
    // chose inside the site.
    EXPECT_EQ(site.init_scripts[0].rfind(
                  webapp::site_theme_script(dictation::Theme::Dark, false, service_.base_url()), 0),
              0u);
    // After the theme script comes a call whose first argument is the base and whose second is the
    // report key; key() reads the key from that second argument.
    EXPECT_NE(site.init_scripts[0].find("(\"" + service_.base_url() + "\", \""), std::string::npos);

    // Painted before its views, then shown, unminimised, focused and laid out.
    const Calls expected{"set_background_color 23,28,36,255",
                         "add_view webapp-strip",
                         "add_view webapp-site",
                         "show",
                         "unminimize",
                         "set_focus",
                         "set_view_bounds webapp-strip 0,0 1280x40",
                         "set_view_bounds webapp-site 0,40 1280x820"};
    // The order matters as much as the entries. The strip takes the top 40 of 860, which leaves
    // the site 860 - 40 = 820 starting at y = 40.
    EXPECT_EQ(record->calls, expected);
    EXPECT_TRUE(record->visible);
    // The same dark colour as the background call: 23, 28, 36 are 0x17, 0x1C, 0x24, and written
    // from blue to red they make 0x241C17.
    EXPECT_EQ(chrome(), (std::vector<std::pair<bool, std::uint32_t>>{{false, 0x241C17}}));
    // Neither the one-time sign-in address nor the access token may reach the log, even when
    // everything goes well.
    EXPECT_TRUE(logs_leave_out({"one-time", "access"}));
}

TEST_F(Webapp, APathTravelsToTheServiceAndAnOpenWindowIsOnlyShown) {
    signed_in();
    ASSERT_TRUE(open("/dictations"));
    auto requests = service_.requests_to("POST", "/api/v1/auth/web_session");
    ASSERT_EQ(requests.size(), 1u);
    // The path goes to the service in return_to, and the address the service gives back carries it
    // on, so the user lands on the page after signing in.
    EXPECT_EQ(requests[0].body, R"({"return_to":"/dictations"})");
    EXPECT_EQ(site_url(), service_.base_url() + "/session/one-time?return_to=/dictations");

    // Forgets the calls made while building, so the expectation below covers just the two opens
    // that follow.
    app_.edit_window("webapp", [](test::WindowRecord& w) { w.calls.clear(); });
    ASSERT_TRUE(open("/x"));
    ASSERT_TRUE(open());
    EXPECT_EQ(service_.requests_to("POST", "/api/v1/auth/web_session").size(), 1u) << "no second sign-in";
    // The first six entries belong to the open with "/x" and the last five to the open without a
    // path. The view navigates before the window is shown, and both opens lay the views out again.
    const Calls expected{"navigate[webapp-site] " + service_.base_url() + "/x",
                         "show",
                         "unminimize",
                         "set_focus",
                         "set_view_bounds webapp-strip 0,0 1280x40",
                         "set_view_bounds webapp-site 0,40 1280x820",
                         "show",
                         "unminimize",
                         "set_focus",
                         "set_view_bounds webapp-strip 0,0 1280x40",
                         "set_view_bounds webapp-site 0,40 1280x820"};
    EXPECT_EQ(calls(), expected);

    // A page of another host is not loaded into the open window.
    ASSERT_TRUE(open("https://evil.example/phish"));
    // The open still succeeds, because the window itself is shown; only the navigation is left out
    // and a warning explains why.
    EXPECT_FALSE(has(calls(), "navigate[webapp-site] https://evil.example/phish"));
    EXPECT_TRUE(warned("could not open https://evil.example/phish in the Orvane window: "
                       "https://evil.example/phish is not a page of this Orvane: it is not on 127.0.0.1"));
    ASSERT_TRUE(open("x y"));
    // The end of the message is the parser's own text, so it is taken from page_address and not
    // written out here.
    EXPECT_TRUE(warned("could not open x y in the Orvane window: x y is not a page of this Orvane: " +
                       webapp::page_address(*engine_, "x y").error().root()));
}

TEST_F(Webapp, WithoutASignInAddressTheWindowOpensAtThePageOrTheBase) {
    // arrange runs just before the open and sets up the session and one scripted reply. A row that
    // leaves it empty opens signed out, because each row ends by removing the session.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::optional<std::string> path;
        std::string site;         // relative to the service's address
        std::string warning = {}; // the Warn line, when one is due
    };
    // Whatever goes wrong with the sign-in address, the window still opens: at the requested page
    // if that page is on the site, otherwise at the base. A requested page on another host, or one
    // that cannot be read, is dropped in favour of the base.
    const std::vector<Case> cases{
        {"signed out", [] {}, "/dictations", "/dictations"},
        {"refused",
         [this] {
             signed_in();
             service_.script("POST", "/api/v1/auth/web_session",
                             fake::json_reply(401, {{"error", "expired"}}));
         },
         std::nullopt, "", "could not sign the Orvane window in: expired"},
        {"not built",
         [this] {
             signed_in();
             service_.script("POST", "/api/v1/auth/web_session", fake::json_reply(404, {{"error", "nope"}}));
         },
         std::nullopt, "",
         "could not sign the Orvane window in: this server cannot sign the Orvane window in yet"},
        {"unreadable",
         [this] {
             signed_in();
             // A JSON value built in code holds one entry for each key, so the body with two "url"
             // entries is written as text. Neither of the two is chosen; the window opens at "/x".
             fake::Reply twice = fake::json_reply(200, nullptr);
             twice.body = R"({"url":"http://127.0.0.1/a","url":"http://127.0.0.1/b"})";
             service_.script("POST", "/api/v1/auth/web_session", twice);
         },
         "/x", "/x"},
        {"not a url",
         [this] {
             // The reply is well formed, but "/relative" has no scheme or host. It is not resolved
             // against the base; the window opens at the base.
             signed_in();
             service_.script("POST", "/api/v1/auth/web_session",
                             fake::json_reply(200, {{"url", "/relative"}}));
         },
         std::nullopt, ""},
        {"another host",
         [this] {
             signed_in();
             // The address carries a token that must not show up in the log, even in the warning
             // about its host. The check in the loop below looks for it after every row.
             service_.script("POST", "/api/v1/auth/web_session",
                             fake::json_reply(200, {{"url", "https://evil.example/session/secret-token"}}));
         },
         "/dictations", "/dictations",
         "the sign-in address the service gave is not on 127.0.0.1; opening the window without it"},
        {"javascript",
         [this] {
             signed_in();
             service_.script("POST", "/api/v1/auth/web_session",
                             fake::json_reply(200, {{"url", "javascript:alert(1)"}}));
         },
         std::nullopt, "",
         "the sign-in address the service gave is not on 127.0.0.1; opening the window without it"},
        {"absolute path elsewhere", [] {}, "https://evil.example/", "",
         "could not open https://evil.example/ in the Orvane window: https://evil.example/ is not a page of "
         "this "
         "Orvane: it is not on 127.0.0.1"},
        {"unreadable path", [] {}, "x y", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Cleared after arranging and before opening, so that a warning from the previous row
        // cannot satisfy this one.
        logs_.clear();
        ASSERT_TRUE(open(c.path));
        EXPECT_EQ(site_url(), service_.base_url() + c.site);
        if (!c.warning.empty()) {
            EXPECT_TRUE(warned(c.warning)) << logs_.messages(TARGET).size();
        }
        EXPECT_TRUE(logs_leave_out({"secret-token"}));
        // Without this the next row would find the window open and only show it, and site_url()
        // would still give the old plan. Dropping the session and the account's address returns
        // the program to the signed-out state that some rows start from.
        webapp::clear_site(app_);
        state_->session.set(nullptr);
        state_->settings.with([](dictation::Settings& s) { s.account_email.reset(); });
    }
}

TEST_F(Webapp, ASlowServiceIsAbandonedAfterTheWait) {
    signed_in();
    base::Durations d;
    // The limit is 300 ms and the reply is held back for 10 s, so the open can only finish in time
    // by giving up on the reply.
    d.webapp_sign_in = 300ms;
    base::set_durations(d);
    fake::Reply slow = fake::json_reply(200, {{"url", service_.base_url() + "/session/one-time"}});
    slow.delay_head = 10s;
    service_.script("POST", "/api/v1/auth/web_session", slow);
    ASSERT_TRUE(open("/dictations"));
    // The page is still honoured after the wait, resolved against the base without a one-time
    // address.
    EXPECT_EQ(site_url(), service_.base_url() + "/dictations");
    EXPECT_TRUE(warned("gave up waiting for a sign-in URL; opening the window as it is"));
}

// A sign-out while the window waits for its one-time address: nothing is built with it, so no hidden
// window is left signed in as the old account.
TEST_F(Webapp, ASignOutDuringAnOpenBuildsNothing) {
    struct Case {
        const char* what;
        std::function<void()> sign_out;
    };
    // Both ways of signing out must be noticed: the command the program runs, and the path taken
    // when the user signs out inside the site.
    const std::vector<Case> cases{
        {"the sign-out command", [this] { ASSERT_TRUE(run(commands::sign_out(*engine_))); }},
        {"a sign-out in the site", [this] { webapp::signed_out(*engine_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signed_in();
        // The wait below counts requests from one, so those of the previous row have to go first.
        service_.clear_requests();
        fake::Reply slow = fake::json_reply(200, {{"url", service_.base_url() + "/session/one-time"}});
        // Long enough for the sign-out to land while the open is still waiting for its reply.
        slow.delay_head = 2s;
        service_.script("POST", "/api/v1/auth/web_session", slow);
        auto opened = start(webapp::open(*engine_, std::nullopt));
        // Makes sure the sign-in request has left before the sign-out happens. Signing out earlier
        // would test an open that starts signed out, which does build a window.
        ASSERT_TRUE(service_.wait_for_requests(1));
        c.sign_out();
        app_.pump_until([&] { return opened.wait_for(0s) == std::future_status::ready; });
        // The reply that arrives afterwards holds a usable address, so the false comes from the
        // change of account and not from a failed sign-in.
        EXPECT_FALSE(opened.get());
        EXPECT_FALSE(app_.window_record("webapp")) << "no window was made";
        EXPECT_TRUE(
            logs_.contains(spdlog::level::info, TARGET,
                           "the account changed while the Orvane window was opening; it is not opened"));
        // Runs main-thread work that is still queued before the next row signs in again.
        app_.pump();
    }
}

// However the program finds itself signed out, the site's stored data goes with the account.
TEST_F(Webapp, AnUnreadableStoredSessionClearsTheSite) {
    signed_in();
    ASSERT_TRUE(open());
    // With no session in memory, access_token has to read the stored entry, and the text put there
    // next is not a session.
    state_->session.set(nullptr);
    store_->put("ai.orvane.desktop", "session", "{not a session");
    auto client = *api::client_from_state(*state_);
    // No token comes back. Finding the entry unreadable counts as being signed out, so the
    // fixture's clear_site hook runs: the window goes and the site view's data is cleared.
    EXPECT_FALSE(run(dictation::access_token(*engine_, client)));
    EXPECT_EQ(app_.window("webapp"), nullptr);
    EXPECT_EQ(app_.cleared_view_data(), Calls{"webapp-site"});
}

TEST_F(Webapp, OverlappingOpensShareOneWindow) {
    signed_in();
    fake::Reply slow = fake::json_reply(200, {{"url", service_.base_url() + "/session/one-time"}});
    // Holds the first open in its sign-in long enough for the second to begin.
    slow.delay_head = 300ms;
    service_.script("POST", "/api/v1/auth/web_session", slow);
    auto first = start(webapp::open(*engine_, std::nullopt));
    // Once the request has arrived, the first open is known to be under way and the two really
    // overlap.
    ASSERT_TRUE(service_.wait_for_requests(1));
    auto second = start(webapp::open(*engine_, std::string("/dictations")));
    app_.pump_until([&] {
        return first.wait_for(0s) == std::future_status::ready &&
               second.wait_for(0s) == std::future_status::ready;
    });
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // The second open waits for the first and then uses its window. Its path therefore appears as
    // a navigation of the open view and not as a second sign-in request.
    EXPECT_EQ(service_.requests_to("POST", "/api/v1/auth/web_session").size(), 1u);
    EXPECT_TRUE(has(calls(), "navigate[webapp-site] " + service_.base_url() + "/dictations"));
    EXPECT_FALSE(logs_.contains(spdlog::level::err, TARGET,
                                "could not open the Orvane window: creating the Orvane window: a window "
                                "labelled `webapp` already exists"));
}

TEST_F(Webapp, AFailedBuildLeavesNoHalfBuiltWindow) {
    struct Case {
        std::vector<std::string> failing_views;
        bool failing_queries;
        std::string error;
    };
    // The failures are planted at three points: creating the strip, creating the site view after
    // the strip exists, and measuring the window when both exist. The last two leave something
    // behind unless the build is undone.
    const std::vector<Case> cases{
        {{"webapp-strip"},
         false,
         "could not open the Orvane window: creating the Orvane window's controls: the view could not be "
         "created"},
        {{"webapp-site"},
         false,
         "could not open the Orvane window: creating the Orvane window's web view: the view could not be "
         "created"},
        {{}, true, "could not open the Orvane window: measuring the Orvane window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        logs_.clear();
        app_.fail_view_labels_ = c.failing_views;
        app_.fail_queries_ = c.failing_queries;
        EXPECT_FALSE(open());
        EXPECT_TRUE(logs_.contains(spdlog::level::err, TARGET, c.error));
        EXPECT_EQ(app_.window("webapp"), nullptr) << "the half-built window is gone";
        // The planted failures stay set on the App until they are removed, so they must go before
        // the second open.
        app_.fail_view_labels_.clear();
        app_.fail_queries_ = false;
        ASSERT_TRUE(open()) << "the next open builds it again";
        // Two views, not three or four, show that nothing of the failed attempt was reused.
        EXPECT_EQ(app_.window_record("webapp")->plan.views.size(), 2u);
        // Closes the window so that the next row builds one and can meet its own failure.
        webapp::clear_site(app_);
    }
}

TEST_F(Webapp, AnUnreadableBaseOpensNothing) {
    set_base("not an address");
    // Every fallback resolves against the base, so with an unreadable base there is nothing left
    // to open and the result is false.
    EXPECT_FALSE(open());
    EXPECT_TRUE(logs_.contains(spdlog::level::err, TARGET,
                               "could not open the Orvane window: not an address is not a valid address: " +
                                   webapp::base_address(*engine_).error().root()));
    EXPECT_EQ(app_.window("webapp"), nullptr);
}

TEST_F(Webapp, TheSeedAndTheSiteThemeScript) {
    struct Case {
        dictation::Theme theme;
        std::optional<std::string> reported;
        std::string seed;
    };
    // With the system setting and no report, the program does not settle the theme itself. It
    // hands over an expression that the page evaluates when it loads.
    const std::string system = "(matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light')";
    // A theme reported by the site wins over the setting, whichever way round they are. The
    // setting is used only while there is no report.
    const std::vector<Case> cases{
        {dictation::Theme::Dark, std::nullopt, "'dark'"}, {dictation::Theme::Light, std::nullopt, "'light'"},
        {dictation::Theme::System, std::nullopt, system}, {dictation::Theme::Dark, "light", "'light'"},
        {dictation::Theme::System, "dark", "'dark'"},
    };
    for (const auto& c : cases) {
        set_theme(c.theme);
        webapp::REPORTED_THEME.set(c.reported);
        EXPECT_EQ(webapp::seed_theme(*state_), c.seed);
    }
    EXPECT_EQ(webapp::strip_seed(true, "'light'"),
              "window.__orvaneSeed = { restoresNext: true, theme: 'light', controls: true };");

    // The expected script is cut in two around the theme expression, the only part that differs
    // between the cases below.
    const std::string body =
        "; localStorage.setItem('theme', theme); if (document.documentElement) { "
        "document.documentElement.setAttribute('data-theme', theme); } } catch (e) {} })();";
    const std::string site = "http://127.0.0.1:4000";
    // The origin guard makes the script do nothing on a page of another origin that the same view
    // may come to show.
    const std::string head =
        "(function () { try { if (location.origin !== \"http://127.0.0.1:4000\") { return; } var theme = ";
    EXPECT_EQ(webapp::site_theme_script(dictation::Theme::Dark, true, site), head + "'dark'" + body);
    // The site calls its light theme 'emerald', whereas the strip's seed calls it 'light'. The two
    // vocabularies must not be mixed.
    EXPECT_EQ(webapp::site_theme_script(dictation::Theme::Light, true, site), head + "'emerald'" + body);
    EXPECT_EQ(webapp::site_theme_script(dictation::Theme::System, true, site),
              head + "(matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'emerald')" + body);
    // With false, a theme already in the site's storage is kept and the setting only fills a gap.
    // With true, as above, the setting replaces it.
    EXPECT_EQ(webapp::site_theme_script(dictation::Theme::Light, false, site),
              head + "(localStorage.getItem('theme') || 'emerald')" + body);
    EXPECT_EQ(
        webapp::site_theme_script(dictation::Theme::System, false, site),
        head +
            "(localStorage.getItem('theme') || (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' "
            ": 'emerald'))" +
            body);
}

TEST_F(Webapp, LayoutFollowsTheWindow) {
    ASSERT_TRUE(open());
    // Size and inset are physical pixels, while the expected bounds are logical, so each value is
    // divided by the scale.
    struct Case {
        double scale;
        shell::PhysicalSize size;
        std::int32_t inset;
        Calls bounds;
    };
    // At 30 high the window is shorter than the 40 of the strip, and the site gets height 0, not
    // -10. A negative inset counts as 0. At scale 1.25, 1600x1075 becomes 1280x860, leaving 820
    // for the site, and an inset of 30 becomes 24, so the strip starts at 24 and the site at 24 +
    // 40 = 64.
    const std::vector<Case> cases{
        {1.0,
         {1000, 30},
         0,
         {"set_view_bounds webapp-strip 0,0 1000x40", "set_view_bounds webapp-site 0,40 1000x0"}},
        {1.0,
         {800, 600},
         -12,
         {"set_view_bounds webapp-strip 0,0 800x40", "set_view_bounds webapp-site 0,40 800x560"}},
        {1.25,
         {1600, 1075},
         0,
         {"set_view_bounds webapp-strip 0,0 1280x40", "set_view_bounds webapp-site 0,40 1280x820"}},
        {1.25,
         {1000, 1000},
         30,
         {"set_view_bounds webapp-strip 0,24 800x40", "set_view_bounds webapp-site 0,64 800x760"}},
    };
    for (const auto& c : cases) {
        // Changes the record without a notification, so nothing is laid out until change_window
        // announces it.
        app_.edit_window("webapp", [&](test::WindowRecord& w) {
            w.scale = c.scale;
            w.size = c.size;
            w.inset = c.inset;
            w.calls.clear();
        });
        app_.change_window("webapp", shell::WindowChange::Resized);
        EXPECT_EQ(calls(), c.bounds) << c.size.width << "x" << c.size.height << " at " << c.scale;
    }
    app_.edit_window("webapp", [](test::WindowRecord& w) { w.calls.clear(); });
    // A new scale changes the logical size even when the physical one stays, so both views are
    // placed again.
    app_.change_window("webapp", shell::WindowChange::ScaleFactorChanged);
    EXPECT_EQ(calls().size(), 2u);
    app_.edit_window("webapp", [](test::WindowRecord& w) { w.calls.clear(); });
    app_.change_window("webapp", shell::WindowChange::Moved);
    EXPECT_TRUE(calls().empty()) << "a move lays nothing out";

    app_.edit_window("webapp", [](test::WindowRecord& w) {
        w.calls.clear();
        // The failing view leaves no call in the record, so only the site's remains. Its numbers
        // come from the last row of the table, whose size, scale and inset still apply.
        w.fail_bounds = {"webapp-strip"};
    });
    app_.change_window("webapp", shell::WindowChange::Resized);
    EXPECT_EQ(calls(), Calls{"set_view_bounds webapp-site 0,64 800x760"}) << "the other view is still placed";
    EXPECT_TRUE(warned("could not lay webapp-strip out: the view could not be moved"));
}

TEST_F(Webapp, TheWidthToggle) {
    struct Case {
        std::string name;
        // The width after a click depends on two things only: the current width and the remembered
        // one. The third result, told, is what the strip hears: whether the next click would
        // restore the wide window.
        double start;                     // logical width, scale 1
        std::optional<double> remembered; // before the click
        double width;                     // after it
        std::optional<double> remembers;  // after it
        std::string told;
    };
    // Up to and including 408 the window counts as narrow. From 900 the click remembers 900 and
    // goes to 400, and the next goes back to 900 and forgets it. A narrow window with nothing
    // remembered goes to 1280. A remembered 300 is raised to 408, which is still narrow, so the
    // strip is told "true".
    const std::vector<Case> cases{
        {"wide narrows", 1280, std::nullopt, 400, 1280, "true"},
        {"narrow restores", 400, 1280, 1280, std::nullopt, "false"},
        {"dragged wide", 900, std::nullopt, 400, 900, "true"},
        {"back to it", 400, 900, 900, std::nullopt, "false"},
        {"narrowed by hand", 350, std::nullopt, 1280, std::nullopt, "false"},
        {"exactly the limit", 408, std::nullopt, 1280, std::nullopt, "false"},
        {"small memory", 400, 300, 408, std::nullopt, "true"},
    };
    ASSERT_TRUE(open());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the memory for each row, so a row does not depend on the result of the one before
        // it.
        webapp::REMEMBERED_WIDTH.set(c.remembered);
        app_.edit_window("webapp", [&](test::WindowRecord& w) {
            w.scale = 1;
            w.size = {static_cast<std::uint32_t>(c.start), 700};
            w.position = {300, 200};
            w.calls.clear();
        });
        webapp::toggle_width(app_);
        auto record = app_.window_record("webapp");
        EXPECT_EQ(record->size, (shell::PhysicalSize{static_cast<std::uint32_t>(c.width), 700}));
        EXPECT_EQ(record->position, (shell::PhysicalPosition{300, 200})) << "the corner stays";
        EXPECT_EQ(webapp::REMEMBERED_WIDTH.get(), c.remembers);
        ASSERT_FALSE(record->calls.empty());
        // The strip hears last, after the window has its new size. The guard in the script skips
        // the call when the page has not defined the function yet.
        EXPECT_EQ(record->calls.back(),
                  "eval[webapp-strip] window.__orvaneWidth && window.__orvaneWidth(" + c.told + ");");
        // The views are laid out for the new width as part of the toggle. The height is 700 - 40 =
        // 660.
        EXPECT_TRUE(has(record->calls, fmt::format("set_view_bounds webapp-site 0,40 {}x660", c.width)));
    }

    // At scale 1.5 the remembered width and the kept height are logical.
    webapp::REMEMBERED_WIDTH.set(std::nullopt);
    app_.edit_window("webapp", [](test::WindowRecord& w) {
        w.scale = 1.5;
        w.size = {1500, 900};
    });
    webapp::toggle_width(app_);
    // 1500 / 1.5 = 1000 is above the limit, so 1000 is remembered and the window goes to 400
    // logical, which is 400 * 1.5 = 600 physical. The height of 900 is unchanged.
    EXPECT_EQ(webapp::REMEMBERED_WIDTH.get(), 1000.0);
    EXPECT_EQ(app_.window_record("webapp")->size, (shell::PhysicalSize{600, 900}));

    app_.edit_window("webapp", [](test::WindowRecord& w) { w.fail_actions = true; });
    webapp::toggle_width(app_);
    EXPECT_TRUE(warned("could not change the width of the Orvane window: the window refused"));
}

TEST_F(Webapp, StripAddresses) {
    ASSERT_TRUE(open());
    struct Case {
        std::string url;
        bool loads;
        std::string call = {}; // the window call it leads to
        std::string warning = {};
    };
    // Only the path decides: the host and the query are ignored and the scheme matches in any
    // case, but "/Width" and "/width/" are not "/width". The order of rows counts, since the
    // second maximize finds the window maximised by the first and undoes it. set_size 400x860 is
    // the width toggle applied to the 1280x860 window.
    const std::vector<Case> cases{
        {"orvane-desktop://window/minimize", false, "minimize"},
        {"orvane-desktop://elsewhere/width?x=1", false, "set_size 400x860"},
        {"ORVANE-DESKTOP://window/maximize", false, "maximize"},
        {"orvane-desktop://window/maximize", false, "unmaximize"},
        {"orvane-desktop://window/close", false, "request_close"},
        {"orvane-desktop://window/Width", false, "", "the strip asked for /Width, which is not a thing"},
        {"orvane-desktop://window/width/", false, "", "the strip asked for /width/, which is not a thing"},
        {"orvane://localhost/strip.html", true},
        {"https://evil.example/", false, "", "the strip may not go to https://evil.example/"},
        {"file:///tmp/dropped.html", false, "", "the strip may not go to file:///tmp/dropped.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Empties the record so that the check for no calls, and the wait for the expected one,
        // concern this address alone.
        app_.edit_window("webapp", [](test::WindowRecord& w) { w.calls.clear(); });
        logs_.clear();
        EXPECT_EQ(navigate("webapp-strip", c.url, "orvane://localhost/strip.html"), c.loads);
        EXPECT_TRUE(calls().empty()) << "nothing happens inside the navigation callback";
        // The action was queued by the callback and runs while pumping. An empty expectation
        // counts as met, so the row that simply loads finishes without waiting.
        EXPECT_TRUE(app_.pump_until([&] {
            return (c.call.empty() || has(calls(), c.call)) && (c.warning.empty() || warned(c.warning));
        }));
    }
    EXPECT_EQ(navigate("webapp-strip", "orvane-desktop://window/settings", ""), false);
    // Settings live in the main window, which is not open in this test until the strip asks for
    // them.
    ASSERT_TRUE(app_.pump_until([&] { return app_.window("main") != nullptr; }));
}

TEST_F(Webapp, SiteReportsCountOnlyFromTheSite) {
    signed_in();
    ASSERT_TRUE(open());
    const std::string site = service_.base_url() + "/";
    const std::string other = fake::other_origin(service_.base_url()) + "/elsewhere";

    // The local variable takes the name of the method, hence the explicit this.
    const std::string key = this->key();
    // A report address never loads. The false only says that the view stays where it is; the
    // expectations below show whether the report was taken.
    EXPECT_FALSE(navigate("webapp-site", "orvane-desktop://window/theme/light" + key, site));
    EXPECT_EQ(webapp::REPORTED_THEME.get(), "light") << "taken at once, inside the handler";
    // White is the light background. The report repaints the window and is passed to the strip as
    // well, in the same callback.
    EXPECT_EQ(calls().back(), "set_background_color 255,255,255,255");
    EXPECT_TRUE(has(calls(), "eval[webapp-strip] window.__orvaneTheme && window.__orvaneTheme('light');"));
    // The host part of a report address is not looked at, as with the strip's commands.
    EXPECT_FALSE(navigate("webapp-site", "orvane-desktop://x/theme/dark" + key, site));
    EXPECT_EQ(webapp::REPORTED_THEME.get(), "dark");

    // Reports the site's own document did not make itself with the window's key: none acts.
    struct Forged {
        std::string name;
        std::string url;
        std::string document;
        bool main_frame;
        bool redirect;
    };
    // Each row departs from an accepted report in one respect. The last one shows that the query
    // must equal the key exactly: the right key followed by another parameter is refused.
    const std::vector<Forged> forged{
        {"another origin's document", "orvane-desktop://window/signed-out" + key, other, true, false},
        {"a redirect", "orvane-desktop://window/signed-out" + key, site, true, true},
        {"a frame", "orvane-desktop://window/theme/light" + key, site, false, false},
        {"no key", "orvane-desktop://window/signed-out", site, true, false},
        {"a wrong key", "orvane-desktop://window/theme/light?key=0123456789abcdef0123456789abcdef", site,
         true, false},
        {"the key and more", "orvane-desktop://window/theme/light" + key + "&x=1", site, true, false},
    };
    for (const auto& f : forged) {
        SCOPED_TRACE(f.name);
        logs_.clear();
        EXPECT_FALSE(navigate("webapp-site", f.url, f.document, f.main_frame, f.redirect));
        // The warning gives the address without its query, so the rows with and without a key
        // produce the same text.
        EXPECT_TRUE(
            warned(f.url.find("signed-out") != std::string::npos
                       ? "a page of another site asked for orvane-desktop://window/signed-out; ignored"
                       : "a page of another site asked for orvane-desktop://window/theme/light; ignored"));
        EXPECT_TRUE(logs_leave_out({key.substr(5)})) << "the key is never written out";
    }
    // These addresses are ordinary loads and go ahead, but none counts as a sign-out: the first
    // two are not on the site's origin, the others were not started by its main document.
    EXPECT_TRUE(navigate("webapp-site", "https://evil.example/users/sign_out", site));
    EXPECT_TRUE(navigate("webapp-site", fake::other_origin(service_.base_url()) + "/users/sign_out", other));
    EXPECT_TRUE(navigate("webapp-site", service_.base_url() + "/users/sign_out", site, true, true))
        << "a redirect to the sign-out page is no sign-out of the site's own";
    EXPECT_TRUE(navigate("webapp-site", service_.base_url() + "/users/sign_out", site, false, false))
        << "nor is a frame's";
    // This report does come from the site with the right key, so it gets a different warning: the
    // path is compared with case and "Theme" is unknown.
    EXPECT_FALSE(navigate("webapp-site", "orvane-desktop://window/Theme/dark" + key, site));
    EXPECT_TRUE(warned("the Orvane page asked for orvane-desktop://window/Theme/dark, which is not a thing"));
    EXPECT_TRUE(navigate("webapp-site", service_.base_url() + "/dictations", site));
    app_.pump();
    // A sign-out would be carried out partly away from this thread. The pause gives it time to
    // queue its work, and the second pump would run it, so the checks below would notice.
    std::this_thread::sleep_for(50ms);
    app_.pump();
    EXPECT_EQ(webapp::REPORTED_THEME.get(), "dark");
    EXPECT_NE(app_.window("webapp"), nullptr) << "no sign-out was taken";
    EXPECT_TRUE(account_email());

    // The site's own sign-out page loads and signs the program out.
    EXPECT_TRUE(navigate("webapp-site", service_.base_url() + "/users/sign_out?all=1", site));
    ASSERT_TRUE(app_.pump_until([&] { return app_.window("webapp") == nullptr; }));
    EXPECT_FALSE(account_email());
}

TEST_F(Webapp, SigningOutInTheSite) {
    signed_in();
    ASSERT_TRUE(open());
    EXPECT_FALSE(
        navigate("webapp-site", "orvane-desktop://window/signed-out" + key(), service_.base_url() + "/"));
    ASSERT_TRUE(app_.pump_until([&] { return app_.window("webapp") == nullptr; }));
    auto record = app_.window_record("webapp");
    // "close" removes the window at once, while the strip's close command leads to
    // "request_close". The record outlives the window, so its calls can still be read.
    EXPECT_EQ(record->calls.back(), "close") << "destroyed, not asked to close";
    EXPECT_EQ(app_.cleared_view_data(), Calls{"webapp-site"});
    EXPECT_FALSE(account_email());
    EXPECT_FALSE(cached());
    ASSERT_NE(app_.window("main"), nullptr) << "the main window opens at sign-in";
    // The session in memory is gone at once, but the stored entry is removed later, so the test
    // pumps until that has happened before it looks at the logout request.
    ASSERT_TRUE(app_.pump_until([&] { return !stored(); }));
    auto logout = service_.requests_to("DELETE", "/api/v1/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].body, R"({"refresh_token":"refresh-1"})");
}

TEST_F(Webapp, ASignOutBeforeTheSessionWasReadStillRevokesIt) {
    // The session is in the store but not in memory, as when nothing has needed a token yet in
    // this run. The refresh token to revoke must then be read from the store before the entry is
    // deleted.
    store_->put("ai.orvane.desktop", "session", secrets::render_session(session("stored-refresh")));
    state_->settings.with([](dictation::Settings& s) { s.account_email = "ann@example.com"; });
    webapp::signed_out(*engine_);
    EXPECT_EQ(app_.cleared_view_data(), Calls{"webapp-site"}) << "with no window in this run too";
    ASSERT_TRUE(app_.pump_until([&] { return !stored(); }));
    auto logout = service_.requests_to("DELETE", "/api/v1/auth/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0].body, R"({"refresh_token":"stored-refresh"})");

    // With nothing stored either, only the entry is deleted and nothing is sent.
    service_.clear_requests();
    webapp::signed_out(*engine_);
    // The first sign-out made one removal and this one makes the second, so the count of two shows
    // it is done. Waiting for the entry to vanish would prove nothing, since it is already gone.
    app_.pump_until([&] { return store_->removes() >= 2; });
    EXPECT_TRUE(service_.requests_to("DELETE", "/api/v1/auth/logout").empty());
    EXPECT_NE(app_.window("main"), nullptr);
}

TEST_F(Webapp, OnlyWebPagesLoadAndMailAndPhoneGoToTheDesktop) {
    signed_in();
    ASSERT_TRUE(open());
    const std::string site = service_.base_url() + "/";
    struct Case {
        std::string url;
        bool main_frame;
        bool loads;
        bool handed_over;
    };
    // Mail and phone addresses go to the desktop from the main frame and from frames alike, and do
    // not load. Other unknown schemes neither load nor get handed over. data: may fill a frame but
    // not replace the page itself. The program's own orvane: pages are not for the site either.
    const std::vector<Case> cases{
        {"mailto:ann@example.com?subject=Hi", true, false, true},
        {"tel:+441234567890", false, false, true},
        {"MAILTO:ann@example.com", false, false, true},
        {"zoommtg://zoom.us/join?confno=1", true, false, false},
        {"zoommtg://zoom.us/join?confno=1", false, false, false},
        {"file:///etc/passwd", false, false, false},
        {"orvane://localhost/index.html", false, false, false},
        {"ms-word:ofe%7Cu%7Chttps://example.com/a.docx", true, false, false},
        {"data:text/html,%3Cp%3Ex%3C/p%3E", true, false, false},
        {"data:text/html,%3Cp%3Ex%3C/p%3E", false, true, false},
        {"about:blank", false, true, false},
        {"https://video.example/embed/1", false, true, false},
        {service_.base_url() + "/dictations", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + (c.main_frame ? " (main frame)" : " (frame)"));
        // The list of opened links grows through the table, so a row is judged by how much it
        // adds.
        const auto before = fakes_.links->opened().size();
        EXPECT_EQ(navigate("webapp-site", c.url, site, c.main_frame), c.loads);
        const auto opened = fakes_.links->opened();
        EXPECT_EQ(opened.size(), before + (c.handed_over ? 1 : 0));
        if (c.handed_over && !opened.empty()) {
            EXPECT_EQ(opened.back(), c.url);
        }
    }
    EXPECT_TRUE(warned("the Orvane window does not open zoommtg: addresses"));
}

// Where a new window the site's page asks for goes depends on what it names, on who asked (the site's
// own document or a frame of another origin) and on whether the user clicked for it.
TEST_F(Webapp, NewWindowsGoWhereTheUserAskedForThem) {
    signed_in();
    ASSERT_TRUE(open());
    // Kept in a local for the whole test because site points into it.
    const auto record = window();
    const auto* site = record.view("webapp-site");
    // The callback is checked before use, since calling an empty std::function throws.
    ASSERT_TRUE(site && site->on_new_window);
    const std::string origin = service_.base_url();
    const std::string other = fake::other_origin(origin);
    // The query must survive the trip into the site view: the expected navigation is the whole
    // address, id included.
    const std::string own = origin + "/dictations?id=7";
    const std::string sign_out = origin + "/users/sign_out";
    struct Case {
        std::string name;
        // The fields are the address, whether the user clicked, and the origin of the opener,
        // which may be missing.
        shell::NewWindowRequest request;
        std::optional<std::string> in_site; // the site view navigates there
        std::optional<std::string> browser; // the desktop's handler gets it
        std::string warning;
    };
    const std::string unclicked_web =
        "the Orvane page asked for a new window at http: address without the user's click; not opened";
    const std::string foreign_frame =
        "a frame of another site asked for a page of the Orvane site in a new window; not opened";
    // The click is checked before the opener, so the sign-out without a click gets the warning
    // about the click. With a click, a page of the site opens in the site view only for an opener
    // known to be the site; a foreign, opaque or missing opener is refused. Mail and other sites
    // go to the browser whoever asked. The warnings name at most the scheme of the address.
    const std::vector<Case> cases{
        {"the site's own page", {own, true, origin}, own, {}, {}},
        {"the site's own page, opener written with a path", {own, true, origin + "/"}, own, {}, {}},
        {"another site's page", {other + "/elsewhere", true, origin}, {}, other + "/elsewhere", {}},
        {"another site's page from its own frame",
         {"https://help.example/", true, other},
         {},
         "https://help.example/",
         {}},
        {"mail", {"mailto:ann@example.com", true, {}}, {}, "mailto:ann@example.com", {}},
        {"the site's page from a frame of another origin", {own, true, other}, {}, {}, foreign_frame},
        {"the sign-out from a frame of another origin", {sign_out, true, other}, {}, {}, foreign_frame},
        {"the site's page from an opaque frame", {own, true, "null"}, {}, {}, foreign_frame},
        {"the site's page, opener not learned", {own, true, {}}, {}, {}, foreign_frame},
        {"the sign-out without a click", {sign_out, false, {}}, {}, {}, unclicked_web},
        {"another site without a click", {other + "/elsewhere", false, {}}, {}, {}, unclicked_web},
        {"mail without a click",
         {"mailto:ann@example.com", false, {}},
         {},
         {},
         "the Orvane page asked for a new window at mailto: address without the user's click; not opened"},
        {"nothing",
         {"", true, {}},
         {},
         {},
         "the Orvane page asked for a new window at an unreadable address; not opened"},
        {"another scheme",
         {"zoommtg://zoom.us/join", true, {}},
         {},
         {},
         "the Orvane page asked for a new window at zoommtg: address; not opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        const auto before = fakes_.links->opened().size();
        const auto navigations = calls().size();
        site->on_new_window(c.request);
        // Navigations and links that the callback queued for the main thread run here, before the
        // lists are read.
        app_.pump();
        const Calls made = calls();
        const Calls opened = fakes_.links->opened();
        // Compares only what this request added, by cutting off the entries counted before it.
        // Rows that expect nothing must add nothing to either list.
        EXPECT_EQ(Calls(made.begin() + static_cast<std::ptrdiff_t>(navigations), made.end()),
                  c.in_site ? Calls{"navigate[webapp-site] " + *c.in_site} : Calls{});
        EXPECT_EQ(Calls(opened.begin() + static_cast<std::ptrdiff_t>(before), opened.end()),
                  c.browser ? Calls{*c.browser} : Calls{});
        if (!c.warning.empty()) {
            EXPECT_TRUE(warned(c.warning));
        }
    }
    EXPECT_TRUE(account_email()) << "still signed in";
}

// A page of the site that the program loads itself (a new window taken into the view, an open at a path)
// is no sign-out of the site's: only the site's own document going there is.
TEST_F(Webapp, TheProgramsOwnLoadOfTheSignOutPageSignsNothingOut) {
    signed_in();
    ASSERT_TRUE(open());
    const std::string site = service_.base_url() + "/";
    // The last argument marks the load as the program's own, which also leaves the initiator
    // empty.
    EXPECT_TRUE(navigate("webapp-site", service_.base_url() + "/users/sign_out", site, true, false, true));
    // The predicate is never true, so this pumps for the full 100 ms and gives a mistaken sign-out
    // time to show itself.
    app_.pump_until([] { return false; }, 100ms);
    EXPECT_NE(app_.window("webapp"), nullptr);
    EXPECT_TRUE(account_email());
    // The same address and document, this time started by the site's page: the one difference that
    // makes it a sign-out.
    EXPECT_TRUE(navigate("webapp-site", service_.base_url() + "/users/sign_out", site));
    ASSERT_TRUE(app_.pump_until([&] { return app_.window("webapp") == nullptr; }));
    EXPECT_FALSE(account_email());
}

// Who started a main-frame navigation decides: a frame of another origin in the site's page moves the
// view nowhere without the user's click and never signs the user out; the site's own page does both.
TEST_F(Webapp, OnlyTheShownPageOrTheUserMovesTheViewAndOnlyTheSiteSignsOut) {
    signed_in();
    ASSERT_TRUE(open());
    const std::string origin = service_.base_url();
    const std::string other = fake::other_origin(origin);
    const std::string site = origin + "/framed";
    const auto port = webapp::read_address(origin)->port_number();
    // A port next to the service's own, on the same host: 4000 would give 4001. At 65535 there is
    // no next port, so 1 is used.
    const std::string other_port = "http://127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1);
    struct Case {
        std::string name;
        std::string url;
        std::string initiator;
        bool user_initiated;
        bool history;
        bool goes;
        std::string refusal; // the warning of a refusal
    };
    // Builds the expected warning. The address passed in has no query, because the log leaves it
    // out: "/dictations?id=1" is reported as "/dictations".
    const auto refused = [](const std::string& who, const std::string& to) {
        return who + " asked to take the Orvane window to " + to + " without the user's click; refused";
    };
    // A click or a step through the history lets the navigation go ahead, yet neither makes it a
    // sign-out, as the checks after the loop confirm. An initiator that is missing or opaque is
    // treated like one from another origin. The site's own page needs no click, even to leave for
    // another site.
    const std::vector<Case> cases{
        {"a frame's top.location to the sign-out", origin + "/users/sign_out", other, false, false, false,
         refused(other, origin + "/users/sign_out")},
        {"a frame's form or link with target=_top", origin + "/dictations?id=1", other, false, false, false,
         refused(other, origin + "/dictations")},
        {"the site's origin on another port", origin + "/users/sign_out", other_port, false, false, false,
         refused(other_port, origin + "/users/sign_out")},
        {"an opaque frame", origin + "/dictations", "null", false, false, false,
         refused("null", origin + "/dictations")},
        {"an initiator the engine did not name", origin + "/dictations", "", false, false, false,
         refused("a page it could not name", origin + "/dictations")},
        {"a frame the user clicked in, to the sign-out",
         origin + "/users/sign_out",
         other,
         true,
         false,
         true,
         {}},
        {"going back to the sign-out", origin + "/users/sign_out", "", false, true, true, {}},
        {"the page to another site", other + "/elsewhere", origin, false, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        // Built directly because the initiator must differ from the document's origin here, which
        // the shorter helper would always make equal.
        shell::NavigationRequest request{c.url, site};
        request.initiator = c.initiator;
        request.user_initiated = c.user_initiated;
        request.history = c.history;
        EXPECT_EQ(navigate("webapp-site", request), c.goes);
        if (!c.refusal.empty()) {
            EXPECT_TRUE(warned(c.refusal));
        }
    }
    app_.pump_until([] { return false; }, 100ms);
    EXPECT_NE(app_.window("webapp"), nullptr) << "no sign-out was taken";
    EXPECT_TRUE(account_email());

    // The view showing another site, that site's own page goes where it likes, and signs nothing out.
    shell::NavigationRequest elsewhere{other + "/users/sign_out", other + "/elsewhere"};
    elsewhere.initiator = other;
    EXPECT_TRUE(navigate("webapp-site", elsewhere));
    app_.pump_until([] { return false; }, 100ms);
    EXPECT_TRUE(account_email());

    // The site's own page does, and the log says who opened the sign-out.
    logs_.clear();
    shell::NavigationRequest own{origin + "/users/sign_out", site};
    own.initiator = origin;
    EXPECT_TRUE(navigate("webapp-site", own));
    ASSERT_TRUE(app_.pump_until([&] { return app_.window("webapp") == nullptr; }, 2s));
    EXPECT_FALSE(account_email());
    EXPECT_TRUE(informed("the Orvane site's sign-out page was opened by " + origin + "; signing out"));
}

// A download goes ahead when the program loaded it, the user asked for it, or the site's own document
// started it; one another origin started on its own is refused, and the log says who.
TEST_F(Webapp, DownloadsThatAnotherOriginStartsOnItsOwnAreRefused) {
    const std::string origin = service_.base_url();
    const std::string other = fake::other_origin(origin);
    signed_in();
    ASSERT_TRUE(open());
    // Keeps the record alive while site points into it; may_download is then called directly,
    // without a navigation.
    const auto record = window();
    const auto* site = record.view("webapp-site");
    ASSERT_TRUE(site && site->may_download);
    struct Case {
        std::string name;
        std::string initiator;
        bool by_program;
        bool user_initiated;
        bool goes;
        std::string refusal;
    };
    // Any one of three things is enough: the program's own load, the user's click, or the site as
    // initiator. An empty initiator is accepted only together with one of the first two.
    const std::vector<Case> cases{
        {"the site's own", origin, false, false, true, {}},
        {"the program's own load", "", true, false, true, {}},
        {"another origin's, clicked", other, false, true, true, {}},
        {"another origin's on its own", other, false, false, false,
         "refused a download of " + other + "/files/report that " + other +
             " started without the user's click"},
        {"no initiator named", "", false, false, false,
         "refused a download of " + other +
             "/files/report that a page it could not name started without the user's click"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        // The query stands in for a private part of the address. The refusal names the address
        // without it, which the loop checks.
        shell::NavigationRequest request{other + "/files/report?token=1", origin + "/"};
        request.main_frame = false;
        request.initiator = c.initiator;
        request.by_program = c.by_program;
        request.user_initiated = c.user_initiated;
        EXPECT_EQ(site->may_download(request), c.goes);
        if (!c.refusal.empty()) {
            EXPECT_TRUE(warned(c.refusal));
            EXPECT_TRUE(logs_leave_out({"token=1"})) << "the query is not written out";
        }
    }
}

// The ways the window is out of the user's sight or keys, each a change to the window's record.
struct OutOfFront {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing, and it
    // lets the table be constexpr.
    void (*move)(test::WindowRecord&);
};
constexpr OutOfFront OUT_OF_FRONT[]{
    {"hidden", [](test::WindowRecord& w) { w.visible = false; }},
    {"minimised", [](test::WindowRecord& w) { w.minimized = true; }},
    {"behind another program", [](test::WindowRecord& w) { w.active = false; }},
};

// An answer kept from the user serves the site only as a question would be asked: while the window is
// shown and in front. Each answer given, new or kept, is logged.
TEST_F(Webapp, AKeptAnswerServesOnlyWhileTheWindowIsInFront) {
    signed_in();
    ASSERT_TRUE(open());
    Calls told;
    // The site's page asks for the microphone; its answer is told as "yes" or "no".
    auto request = [&, record = window()] {
        const auto* site = record.view("webapp-site");
        ASSERT_TRUE(site && site->on_permission);
        site->on_permission(service_.base_url(), shell::SitePermission::Microphone,
                            [&told](bool allowed) { told.push_back(allowed ? "yes" : "no"); });
    };
    // The first request asks the user, and the answer given next is the one that is kept.
    request();
    ASSERT_TRUE(fakes_.prompt->answer(true));
    EXPECT_TRUE(informed("gave your microphone to the Orvane site, as the user answered"));
    for (const auto& c : OUT_OF_FRONT) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        told.clear();
        app_.edit_window("webapp", c.move);
        request();
        // The refusal is immediate and comes in place of the kept "yes".
        EXPECT_EQ(told, Calls{"no"});
        EXPECT_TRUE(warned("refused your microphone to the Orvane site while its window is not in front"));
        EXPECT_FALSE(informed("gave your microphone to the Orvane site, as the user answered before"));

        logs_.clear();
        told.clear();
        // Resets all three flags, whichever one the row changed, so the next row starts from a
        // window in front.
        app_.edit_window("webapp", [](test::WindowRecord& w) {
            w.visible = true;
            w.minimized = false;
            w.active = true;
        });
        request();
        // The refusal above was not stored: the kept "yes" serves again as soon as the window is
        // back.
        EXPECT_EQ(told, Calls{"yes"});
        EXPECT_TRUE(informed("gave your microphone to the Orvane site, as the user answered before"));
    }
    EXPECT_EQ(fakes_.prompt->asked().size(), 1u) << "the kept answer is never asked again";
}

TEST_F(Webapp, PermissionsAreAskedOnceForTheSiteAndForgottenAtSignOut) {
    signed_in();
    ASSERT_TRUE(open());
    const std::string origin = service_.base_url();
    std::vector<std::string> told;
    auto request = [&](const std::string& from, shell::SitePermission permission, std::string name) {
        // Looks the window up on each call, because the test closes it and opens another, whose
        // callbacks are the ones to use from then on.
        const auto record = window();
        const auto* site = record.view("webapp-site");
        ASSERT_TRUE(site && site->on_permission);
        site->on_permission(from, permission, [&told, name](bool allowed) {
            told.push_back(name + (allowed ? " yes" : " no"));
        });
    };
    request(fake::other_origin(origin), shell::SitePermission::Microphone, "other");
    request("https://evil.example", shell::SitePermission::Notifications, "evil");
    EXPECT_EQ(told, (Calls{"other no", "evil no"}));
    EXPECT_TRUE(fakes_.prompt->asked().empty()) << "another origin is refused without a question";

    request(origin, shell::SitePermission::Microphone, "mic 1");
    request(origin, shell::SitePermission::Microphone, "mic 2");
    // The second request came while the first question was open and joined it, so the single
    // answer below settles "mic 1" and "mic 2" together.
    ASSERT_EQ(fakes_.prompt->asked().size(), 1u) << "one question for both";
    EXPECT_EQ(fakes_.prompt->asked()[0].site, origin);
    EXPECT_EQ(fakes_.prompt->asked()[0].permission, "your microphone");
    ASSERT_TRUE(fakes_.prompt->answer(true));
    request(origin, shell::SitePermission::Microphone, "mic 3");
    request(origin, shell::SitePermission::Notifications, "notes");
    // The answer for the microphone is kept for "mic 3" but does not extend to notifications,
    // which need a question of their own.
    ASSERT_EQ(fakes_.prompt->asked().size(), 2u);
    ASSERT_TRUE(fakes_.prompt->answer(false));
    // A refusal is kept in the same way as a consent, so this is answered without asking.
    request(origin, shell::SitePermission::Notifications, "notes again");
    EXPECT_EQ(told, (Calls{"other no", "evil no", "mic 1 yes", "mic 2 yes", "mic 3 yes", "notes no",
                           "notes again no"}));
    EXPECT_EQ(fakes_.prompt->asked().size(), 2u) << "each answer kept";

    // A question still open at sign-out is refused then, and the answers are gone with the account.
    request(origin, shell::SitePermission::Camera, "camera");
    webapp::clear_site(app_);
    app_.pump();
    EXPECT_EQ(told.back(), "camera no");
    // The prompt still holds the camera question and accepts an answer to it, but the request was
    // already settled by the sign-out and must not be told a second time.
    ASSERT_TRUE(fakes_.prompt->answer(true));
    EXPECT_EQ(told.back(), "camera no") << "a late answer tells nothing";
    ASSERT_TRUE(open());
    request(origin, shell::SitePermission::Microphone, "mic after");
    // Four in all: microphone, notifications, camera, and the microphone once more, since its
    // earlier "yes" went with the account.
    EXPECT_EQ(fakes_.prompt->asked().size(), 4u) << "asked again";
}

// A site asking while the user cannot see it, or while their keys go to another program, gets no
// question: a question no one expects is one answered by accident.
TEST_F(Webapp, AQuestionIsAskedOnlyWhileTheWindowIsInFront) {
    signed_in();
    const std::string origin = service_.base_url();
    for (const auto& c : OUT_OF_FRONT) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        // The previous row closed its window, so each row starts with a new one that is shown and
        // focused.
        ASSERT_TRUE(open()) << c.name;
        const auto asked = fakes_.prompt->asked().size();
        app_.edit_window("webapp", c.move);
        std::vector<std::string> told;
        const auto record = window();
        const auto* site = record.view("webapp-site");
        ASSERT_TRUE(site && site->on_permission);
        site->on_permission(origin, shell::SitePermission::Microphone,
                            [&told](bool allowed) { told.push_back(allowed ? "yes" : "no"); });
        EXPECT_EQ(told, Calls{"no"}) << c.name;
        // The count is unchanged: the request was refused without the user being bothered.
        EXPECT_EQ(fakes_.prompt->asked().size(), asked) << c.name;
        EXPECT_TRUE(warned("refused your microphone to the Orvane site while its window is not in front"));

        // Nothing was kept: in front again, the site's request is a question.
        ASSERT_TRUE(open()) << c.name;
        site->on_permission(origin, shell::SitePermission::Microphone,
                            [&told](bool allowed) { told.push_back(allowed ? "yes" : "no"); });
        ASSERT_EQ(fakes_.prompt->asked().size(), asked + 1) << c.name;
        // The question took the window's activation: the site's next request is asked all the same.
        app_.edit_window("webapp", [](test::WindowRecord& w) { w.active = false; });
        site->on_permission(origin, shell::SitePermission::Camera,
                            [&told](bool allowed) { told.push_back(allowed ? "yes" : "no"); });
        // While a question is open, the loss of activation does not lead to a refusal; otherwise
        // the question itself would make the site's next request fail.
        ASSERT_EQ(fakes_.prompt->asked().size(), asked + 2) << c.name;
        ASSERT_TRUE(fakes_.prompt->answer(true));
        ASSERT_TRUE(fakes_.prompt->answer(false));
        // The first "no" is the immediate refusal; the other two are the user's answers.
        EXPECT_EQ(told, (Calls{"no", "yes", "no"})) << c.name;
        // Closes the window and forgets both answers, so the next row meets questions again and
        // not kept answers.
        webapp::clear_site(app_);
        app_.pump();
    }
}

// Sharing the screen is not sharing its sound too: each is a question and an answer of its own.
TEST_F(Webapp, TheScreenAndTheScreenWithItsSoundAreSeparateAnswers) {
    signed_in();
    ASSERT_TRUE(open());
    const std::string origin = service_.base_url();
    std::vector<std::string> told;
    const auto record = window();
    const auto* site = record.view("webapp-site");
    ASSERT_TRUE(site && site->on_permission);
    auto request = [&](shell::SitePermission permission) {
        site->on_permission(origin, permission,
                            [&told](bool allowed) { told.push_back(allowed ? "yes" : "no"); });
    };
    request(shell::SitePermission::Screen);
    ASSERT_TRUE(fakes_.prompt->answer(true));
    request(shell::SitePermission::ScreenWithSound);
    // The "yes" for the screen alone did not answer this request; it led to a second question,
    // worded to mention the sound.
    ASSERT_EQ(fakes_.prompt->asked().size(), 2u);
    EXPECT_EQ(fakes_.prompt->asked()[1].permission, "your screen and its sound");
    ASSERT_TRUE(fakes_.prompt->answer(false));
    // Each request now gets its own kept answer without a new question, so the differing answers
    // do not overwrite each other.
    request(shell::SitePermission::Screen);
    request(shell::SitePermission::ScreenWithSound);
    EXPECT_EQ(told, (Calls{"yes", "no", "yes", "no"}));
}

TEST_F(Webapp, ThePaintFollowsTheReportThenTheSetting) {
    struct Case {
        dictation::Theme setting;
        std::optional<std::string> reported;
        std::string system;
        bool light;
    };
    // A report decides first, then the setting, and the system's theme matters only under the
    // system setting. If the system's theme cannot be read, the window is dark.
    const std::vector<Case> cases{
        {dictation::Theme::Dark, std::nullopt, "light", false},
        {dictation::Theme::Light, std::nullopt, "dark", true},
        {dictation::Theme::System, std::nullopt, "light", true},
        {dictation::Theme::System, std::nullopt, "dark", false},
        {dictation::Theme::System, std::nullopt, "unreadable", false},
        {dictation::Theme::Dark, "light", "dark", true},
        {dictation::Theme::Light, "dark", "light", false},
    };
    // A bare window under the expected label is enough, since painting needs no views. It stays
    // open through the table.
    auto window = app_.create_window(window_plan("webapp"));
    ASSERT_TRUE(window);
    for (const auto& c : cases) {
        set_theme(c.setting);
        webapp::REPORTED_THEME.set(c.reported);
        app_.edit_window("webapp", [&](test::WindowRecord& w) {
            w.system_theme = c.system;
            w.fail_theme = c.system == "unreadable";
        });
        // Each row expects exactly one paint of the border, so those of earlier rows are removed
        // first.
        fakes_.chrome->clear();
        webapp::paint_background(*engine_, **window);
        const auto colour = c.light ? webapp::LIGHT_BACKGROUND : webapp::DARK_BACKGROUND;
        EXPECT_EQ(app_.window_record("webapp")->background, colour);
        // White reads the same in either byte order; the dark value is the reversed form of 23,
        // 28, 36.
        EXPECT_EQ(chrome(),
                  (std::vector<std::pair<bool, std::uint32_t>>{{c.light, c.light ? 0xFFFFFFu : 0x241C17u}}));
    }
    // Both steps are made to fail at once. Two warnings show that a failure to paint the
    // background does not stop the border from being tried.
    app_.edit_window("webapp", [](test::WindowRecord& w) {
        w.fail_background = true;
        w.fail_handle = true;
    });
    webapp::paint_background(*engine_, **window);
    EXPECT_TRUE(warned("could not paint the title bar: the background could not be set"));
    EXPECT_TRUE(warned("could not find the window to paint its border: the window has no handle"));
}

TEST_F(Webapp, ThemeSettingChanges) {
    // No site view: the report is forgotten and the main page follows the account.
    ASSERT_TRUE(app_.create_window(window_plan("main")));
    // A report left over from a site view that no longer exists, which the change of setting must
    // discard.
    webapp::REPORTED_THEME.set("light");
    webapp::apply_theme_setting(*engine_);
    EXPECT_EQ(webapp::REPORTED_THEME.get(), std::nullopt);
    // Null tells the main page that no theme is reported any more, so it goes back to the
    // account's own.
    EXPECT_EQ(calls("main"), Calls{"eval window.__orvaneTheme && window.__orvaneTheme(null);"});

    // With the site open the site is forced, and nothing else moves until it reports.
    ASSERT_TRUE(open());
    webapp::REPORTED_THEME.set("dark");
    set_theme(dictation::Theme::Light);
    app_.edit_window("webapp", [](test::WindowRecord& w) { w.calls.clear(); });
    app_.edit_window("main", [](test::WindowRecord& w) { w.calls.clear(); });
    webapp::apply_theme_setting(*engine_);
    // Exactly one call: the script is evaluated in the site with its forcing form, which replaces
    // the theme the site had stored. The window is not painted yet.
    EXPECT_EQ(calls(), Calls{"eval[webapp-site] " +
                             webapp::site_theme_script(dictation::Theme::Light, true, service_.base_url())});
    EXPECT_TRUE(calls("main").empty());
    // The old report stands although the setting is now light. It changes when the site reports
    // the theme it has actually taken on, which the next step plays out.
    EXPECT_EQ(webapp::REPORTED_THEME.get(), "dark");

    webapp::site_theme_reported(*engine_, "light");
    // The report is what moves the rest: the main page is told the theme by name and the window
    // gets its light background.
    EXPECT_EQ(calls("main"), Calls{"eval window.__orvaneTheme && window.__orvaneTheme('light');"});
    EXPECT_TRUE(has(calls(), "set_background_color 255,255,255,255"));
}

} // namespace
