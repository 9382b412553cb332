#include "base/path_text.hpp"
#include "shell/local_origin.hpp"
#include "shell/win/view.hpp"
#include "support/files.hpp"
#include "unit/shell/win/fixture.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace {

using shell::win::NavigationStart;
using test::WinLayer;

std::string call(const std::string& secret,
                 const std::string& doc,
                 int id,
                 const std::string& command,
                 const std::string& body = "{}") {
    return nlohmann::json{{"secret", secret},   {"doc", doc},     {"id", id},
                          {"command", command}, {"kind", "json"}, {"body", body}}
        .dump();
}

nlohmann::json last_posted(const test::StandInView& view) {
    return view.posted.empty() ? nlohmann::json() : nlohmann::json::parse(view.posted.back());
}

// Our page is served from the assets under our scheme, with the policy as a header and in the page,
// and the channel secret only it holds.
TEST_F(WinLayer, OurPagesAreServedWithThePolicy) {
    ASSERT_TRUE(app->create_window(page_window("main")));
    auto view = loaded_view("pages");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->navigations, (std::vector<std::string>{"orvane://localhost/index.html"}));
    EXPECT_EQ(view->url(), "orvane://localhost/index.html");
    ASSERT_TRUE(view->served);
    EXPECT_EQ(view->served->status, 200);
    EXPECT_EQ(view->served->content_type, "text/html");
    const std::string policy = "default-src 'self'; script-src 'self' 'sha256-main'";
    EXPECT_EQ(view->served->headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", policy}}));
    EXPECT_NE(view->served->body.find("content=\"" + policy + "\""), std::string::npos);
    EXPECT_EQ(test::channel_secret_in(view->served->body), app->channel_secret());

    // Its files, by the fallbacks, without a policy; a page of another origin gets none of them.
    const struct {
        const char* url;
        int status;
        const char* type;
    } cases[] = {
        {"orvane://localhost/assets/main.js", 200, "text/javascript"},
        {"orvane://localhost/strip", 200, "text/html"},
        {"orvane://localhost/no/such/file", 200, "text/html"}, // the main page
        {"orvane://elsewhere/index.html", 404, "text/plain"},
        {"orvane-desktop://window/settings", 403, "text/plain"},
    };
    for (const auto& c : cases) {
        const auto answer = view->play_request(c.url);
        EXPECT_EQ(answer.status, c.status) << c.url;
        EXPECT_EQ(answer.content_type, c.type) << c.url;
    }
    EXPECT_TRUE(view->play_request("orvane://localhost/assets/main.js").headers.empty());
}

// Init scripts run in the top frame only; our pages get the page interface first, a foreign one none.
TEST_F(WinLayer, InitScriptsAndThePageInterface) {
    auto plan = page_window("main");
    plan.views[0].init_scripts = {"window.__orvaneSeed = { theme: 'dark' };"};
    ASSERT_TRUE(app->create_window(plan));
    auto view = loaded_view("pages");
    ASSERT_TRUE(view);
    ASSERT_EQ(view->init_scripts.size(), 2u);
    EXPECT_EQ(view->init_scripts[0], shell::win::page_interface_source());
    EXPECT_NE(view->init_scripts[0].find("window.chrome && window.chrome.webview"), std::string::npos);
    EXPECT_NE(view->init_scripts[0].find("__ORVANE_INTERNALS__"), std::string::npos);
    EXPECT_EQ(view->init_scripts[1],
              "if (window.top === window) {\nwindow.__orvaneSeed = { theme: 'dark' };\n}\n");
    EXPECT_TRUE(view->options().web_messages);

    auto site = site_window();
    site.views[0].init_scripts = {"report();"};
    ASSERT_TRUE(app->create_window(site));
    auto foreign = loaded_view("view-webapp-site");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->init_scripts,
              (std::vector<std::string>{"if (window.top === window) {\nreport();\n}\n"}));
    EXPECT_FALSE(foreign->options().web_messages);
    // Nothing of ours is served into it.
    EXPECT_EQ(foreign->play_request("orvane://localhost/index.html").status, 403);
}

// A call carries the secret, goes to the command table and is answered to its document; listeners get
// their events while the page is ours.
TEST_F(WinLayer, ThePageBridgeOverWebMessages) {
    ASSERT_TRUE(app->create_window(page_window("main")));
    auto view = loaded_view("pages");
    ASSERT_TRUE(view);
    const std::string secret = test::channel_secret_in(view->served->body);

    view->play_message(call(secret, "doc-1", 7, "account"));
    EXPECT_EQ(invoked, (std::vector<std::string>{"account from main/main"}));
    auto answer = last_posted(*view);
    EXPECT_EQ(
        answer,
        (nlohmann::json{
            {"kind", "answer"}, {"doc", "doc-1"}, {"id", 7}, {"ok", true}, {"json", R"({"email":null})"}}));

    const struct {
        std::string message;
        std::string rejection;
    } refused[] = {
        {call("not-the-secret", "doc-1", 8, "account"), "\"Command account not allowed by ACL\""},
        {call(secret, "doc-1", 9, "no_such_command"), "\"Command no_such_command not found\""},
        {call(secret, "doc-1", 10, "window:set_title"), "\"Command window:set_title not allowed by ACL\""},
    };
    for (const auto& r : refused) {
        view->play_message(r.message);
        answer = last_posted(*view);
        EXPECT_EQ(answer["ok"], false) << r.message;
        EXPECT_EQ(answer["json"], r.rejection) << r.message;
    }
    EXPECT_EQ(invoked.size(), 1u);
    // Not a call at all: nothing answers.
    const auto posted = view->posted.size();
    view->play_message(R"({"hello":1})");
    view->play_message("[1,2]");
    EXPECT_EQ(view->posted.size(), posted);

    view->play_message(
        call(secret, "doc-1", 11, "event:listen", R"({"event":"dictation://state","handler":3})"));
    EXPECT_EQ(last_posted(*view)["json"], "3");
    ASSERT_TRUE(app->emit("dictation://state", {{"status", "idle"}}));
    ASSERT_TRUE(app->emit("dictation://level", 0.5)); // nobody listens
    pump();
    EXPECT_EQ(last_posted(*view), (nlohmann::json{{"kind", "event"},
                                                  {"doc", "doc-1"},
                                                  {"event", "dictation://state"},
                                                  {"ids", "[3]"},
                                                  {"payload", R"({"status":"idle"})"}}));

    // A message from another document of the view, or once the view shows no page of ours, is refused.
    view->play_message_from("https://evil.example/", call(secret, "doc-1", 12, "account"));
    EXPECT_EQ(last_posted(*view)["json"], "\"Command account not allowed by ACL\"");
    EXPECT_EQ(invoked.size(), 1u);
}

// The main frame of a view of ours shows our pages only; a foreign view's page may not bring one of
// ours in, though the program may; a foreign view's handler judges its frames too.
TEST_F(WinLayer, NavigationsAreJudged) {
    std::vector<std::string> asked;
    auto plan = page_window("main");
    plan.views[0].on_navigation = shell::only_our_pages("main");
    ASSERT_TRUE(app->create_window(plan));
    auto ours = loaded_view("pages");
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->play_navigation({"https://evil.example/", true, false, true}), false);
    EXPECT_EQ(ours->play_navigation({"orvane://localhost/overlay.html", true, false, false}), true);
    EXPECT_EQ(ours->play_navigation({"https://frame.example/", false, false, false}), true); // not judged

    auto site = site_window();
    site.views[0].on_navigation = [&](const shell::NavigationRequest& request) {
        asked.push_back(request.url + (request.main_frame ? " main" : " frame") +
                        (request.redirect ? " redirect" : "") + (request.by_program ? " program" : "") +
                        " from " + request.document);
        return request.url.rfind("orvane-desktop:", 0) != 0;
    };
    ASSERT_TRUE(app->create_window(site));
    auto foreign = loaded_view("view-webapp-site");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->play_navigation({"orvane://localhost/index.html", true, false, true}), false);
    EXPECT_EQ(foreign->play_navigation({"orvane-desktop://window/theme/dark", true, false, false}), false);
    EXPECT_EQ(foreign->play_navigation({"https://ads.example/frame", false, false, false}), true);
    EXPECT_EQ(foreign->play_navigation({"https://app.example.com/next", true, true, false}), true);
    // The program's own load, as the engine reports it: normalised.
    ASSERT_TRUE(app->window("webapp")->navigate("webapp-site", "https://app.example.com"));
    EXPECT_TRUE(pump_until([&] { return foreign->url() == "https://app.example.com/"; }));
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "https://app.example.com/ main program from ",
                         "orvane-desktop://window/theme/dark main from https://app.example.com/",
                         "https://ads.example/frame frame from https://app.example.com/",
                         "https://app.example.com/next main redirect from https://app.example.com/",
                         "https://app.example.com/ main program from https://app.example.com/next",
                     }));
    // A page of ours, when the program itself loads it, comes in.
    ASSERT_TRUE(app->window("webapp")->navigate("webapp-site", "strip.html"));
    EXPECT_TRUE(pump_until([&] { return foreign->url() == "about:neterror"; })); // but is not served there
}

// A foreign view's handler is told who started each navigation, as far as the engine tells: the origin
// of the request's Referer (a frame's own), the user's gesture and whether it is an entry of the
// history. A refusal keeps the document.
TEST_F(WinLayer, WhoStartedANavigation) {
    std::vector<shell::NavigationRequest> asked;
    auto site = site_window();
    site.views[0].on_navigation = [&](const shell::NavigationRequest& request) {
        asked.push_back(request);
        return request.url.find("sign_out") == std::string::npos ||
               request.initiator == "https://app.example.com";
    };
    ASSERT_TRUE(app->create_window(site));
    auto view = loaded_view("view-webapp-site");
    ASSERT_TRUE(view);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].by_program);
    EXPECT_FALSE(asked[0].user_initiated); // the engine counts it as the user's
    EXPECT_EQ(asked[0].initiator, "");

    const struct {
        NavigationStart start;
        const char* initiator;
        bool allowed;
    } cases[] = {
        // The user's click in the site's page.
        {{"https://app.example.com/next", true, false, true, false, "https://app.example.com/?q=1"},
         "https://app.example.com",
         true},
        // A frame of another origin moves the top view to the sign-out, then the site's own page does.
        {{"https://app.example.com/users/sign_out", true, false, false, false, "https://ads.example:8443/f"},
         "https://ads.example:8443",
         false},
        {{"https://app.example.com/users/sign_out", true, false, false, false,
          "https://app.example.com/next"},
         "https://app.example.com",
         true},
        // A document that keeps its Referer back is nobody to trust.
        {{"https://app.example.com/users/sign_out", true, false, false, false, ""}, "", false},
        // A redirect, going back and a reload: no document started them.
        {{"https://app.example.com/users/sign_out", true, true, false, false, "https://app.example.com/"},
         "",
         false},
        {{"https://app.example.com/users/sign_out", true, false, true, true, "https://app.example.com/"},
         "",
         false},
        // A blob carries its maker; a frame's navigation names the frame.
        {{"blob:https://app.example.com/0f3c", true, false, false, false, ""},
         "https://app.example.com",
         true},
        {{"https://ads.example/inner", false, false, false, false, "https://ads.example/outer"},
         "https://ads.example",
         true},
    };
    for (const auto& c : cases) {
        const std::string before = view->url();
        EXPECT_EQ(view->play_navigation(c.start), c.allowed) << c.start.url << " from " << c.start.referrer;
        const shell::NavigationRequest& request = asked.back();
        EXPECT_EQ(request.url, c.start.url);
        EXPECT_EQ(request.initiator, c.initiator) << c.start.url << " from " << c.start.referrer;
        EXPECT_EQ(request.user_initiated, c.start.user_initiated) << c.start.url;
        EXPECT_EQ(request.history, c.start.history) << c.start.url;
        EXPECT_EQ(request.redirect, c.start.redirect) << c.start.url;
        EXPECT_EQ(request.main_frame, c.start.main_frame) << c.start.url;
        EXPECT_FALSE(request.by_program) << c.start.url;
        if (!c.allowed) {
            EXPECT_EQ(view->url(), before) << c.start.url;
        }
    }
    EXPECT_EQ(asked.size(), 1 + std::size(cases));
}

// A download is asked for before anything of it is written, with who started the navigation that turned
// into it; without a handler, or refused, nothing is saved.
TEST_F(WinLayer, ADownloadIsAskedForWithWhoStartedIt) {
    std::vector<shell::NavigationRequest> asked;
    auto site = site_window();
    site.views[0].may_download = [&](const shell::NavigationRequest& request) {
        asked.push_back(request);
        return request.by_program || request.user_initiated || request.initiator == "https://app.example.com";
    };
    ASSERT_TRUE(app->create_window(site));
    auto view = loaded_view("view-webapp-site");
    ASSERT_TRUE(view);
    auto bare = site_window();
    bare.label = "bare";
    bare.views[0].label = "bare-site";
    ASSERT_TRUE(app->create_window(bare));
    auto unhandled = loaded_view("view-bare-site");
    ASSERT_TRUE(unhandled);

    // A frame of another origin sends itself to the site's file, then the site's own page does; the
    // user's click; a link's download attribute, which no navigation tells of; a blob of the site's.
    const auto frame = view->play_download_navigation(
        {"https://app.example.com/files/report", false, false, false, false, "https://ads.example/frame"},
        "C:\\x\\report.txt");
    EXPECT_EQ(frame, std::nullopt);
    const auto own = view->play_download_navigation(
        {"https://app.example.com/files/report#part", false, false, false, false, "https://app.example.com/"},
        "C:\\x\\report.txt");
    const auto clicked = view->play_download_navigation(
        {"https://app.example.com/files/clicked", true, false, true, false, ""}, "C:\\x\\clicked.txt");
    const auto unnamed = view->play_download({"https://app.example.com/files/linked", "C:\\x\\linked.txt"});
    const auto blob = view->play_download({"blob:https://app.example.com/7c1e", "C:\\x\\made.txt"});
    EXPECT_TRUE(own && clicked && blob);
    EXPECT_EQ(unnamed, std::nullopt);
    ASSERT_EQ(asked.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> initiators{
        {"https://app.example.com/files/report", "https://ads.example"},
        {"https://app.example.com/files/report#part", "https://app.example.com"},
        {"https://app.example.com/files/clicked", ""},
        {"https://app.example.com/files/linked", ""},
        {"blob:https://app.example.com/7c1e", "https://app.example.com"},
    };
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(asked[i].url, initiators[i].first);
        EXPECT_EQ(asked[i].initiator, initiators[i].second) << asked[i].url;
    }
    EXPECT_FALSE(asked[0].main_frame);
    EXPECT_FALSE(asked[0].user_initiated);
    EXPECT_TRUE(asked[2].user_initiated);
    EXPECT_FALSE(asked[3].user_initiated);

    // The program's own load of a file.
    ASSERT_TRUE(app->window("webapp")->navigate("webapp-site", "https://app.example.com/files/mine"));
    ASSERT_TRUE(pump_until([&] { return view->url() == "https://app.example.com/files/mine"; }));
    const auto mine = view->play_download({"https://app.example.com/files/mine", "C:\\x\\mine.txt"});
    EXPECT_TRUE(mine);
    EXPECT_TRUE(asked.back().by_program);

    // Without a handler no download starts.
    EXPECT_EQ(unhandled->play_download({"https://app.example.com/files/report", "C:\\x\\report.txt"}),
              std::nullopt);
}

// New windows and permissions of a foreign view go to its handlers; a view of ours has none.
TEST_F(WinLayer, TheSitesRequests) {
    std::vector<std::string> seen;
    auto site = site_window();
    auto& site_view = site.views[0];
    site_view.on_new_window = [&](const shell::NewWindowRequest& r) {
        seen.push_back("window " + r.url + (r.user_initiated ? " user" : "") + " opener " + r.opener);
    };
    site_view.on_permission = [&](const std::string& origin, shell::SitePermission p,
                                  std::function<void(bool)> answer) {
        seen.push_back("permission " + origin + " " + std::to_string(static_cast<int>(p)));
        answer(p == shell::SitePermission::Microphone);
    };
    ASSERT_TRUE(app->create_window(site));
    auto view = loaded_view("view-webapp-site");
    ASSERT_TRUE(view);

    view->play_new_window(
        {"https://app.example.com/page", true, "https://app.example.com:443/inner/frame?x"});
    view->play_new_window({"https://other.example/", false, ""});
    using shell::win::PermissionAsk;
    EXPECT_EQ(view->play_permission(
                  PermissionAsk{"https://app.example.com/x", shell::SitePermission::Microphone, true}),
              true);
    EXPECT_EQ(view->play_permission(
                  PermissionAsk{"https://app.example.com/x", shell::SitePermission::Camera, false}),
              false);
    EXPECT_EQ(view->play_permission(PermissionAsk{"https://app.example.com/x", std::nullopt, true}), false);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "window https://app.example.com/page user opener https://app.example.com:443",
                        "window https://other.example/ opener ",
                        "permission https://app.example.com 0",
                        "permission https://app.example.com 1",
                    }));

    // A view of ours downloads nothing, and asks for nothing.
    ASSERT_TRUE(app->create_window(page_window("main")));
    auto ours = loaded_view("pages");
    EXPECT_EQ(ours->play_download({"orvane://localhost/x", "C:\\x\\a.txt"}), std::nullopt);
    EXPECT_EQ(ours->play_permission({"orvane://localhost", shell::SitePermission::Microphone, true}), false);
}

// A download is written under a working name that no file had and no one could guess, and takes its
// name only once whole: the first that is free then, so that a file the user made meanwhile stays.
TEST_F(WinLayer, DownloadsTakeTheirNameOnceWhole) {
    std::vector<std::string> ended;
    auto site = site_window();
    auto& site_view = site.views[0];
    site_view.may_download = [](const shell::NavigationRequest&) { return true; };
    site_view.on_download = [&](const shell::DownloadEnd& end) {
        ended.push_back(std::string(end.saved ? "saved " : "failed ") + end.path + " " + end.error);
    };
    ASSERT_TRUE(app->create_window(site));
    auto view = loaded_view("view-webapp-site");
    ASSERT_TRUE(view);

    const auto first = view->play_download({"https://app.example.com/r", "C:\\somewhere\\..\\dl-report.txt"});
    const auto second = view->play_download({"https://app.example.com/r", "C:\\somewhere\\dl-report.txt"});
    ASSERT_TRUE(first && second);
    const std::filesystem::path folder = base::utf8_path(*first).parent_path();
    const auto working_name = [](const std::string& path) {
        return base::utf8_text(base::utf8_path(path).filename());
    };
    const std::regex working(R"(dl-report\.txt\.[0-9a-f]{16})");
    EXPECT_TRUE(std::regex_match(working_name(*first), working)) << *first;
    EXPECT_TRUE(std::regex_match(working_name(*second), working)) << *second;
    EXPECT_NE(*first, *second);
    EXPECT_EQ(base::utf8_path(*second).parent_path(), folder);

    // The user makes the name meanwhile; the engine writes both, and they end.
    std::ofstream(folder / "dl-report.txt") << "the user's";
    std::ofstream(base::utf8_path(*first)) << "first";
    std::ofstream(base::utf8_path(*second)) << "second";
    view->play_download_end(*first, true, "");
    view->play_download_end(*second, true, "");
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(ended,
              (std::vector<std::string>{"saved " + base::utf8_text(folder / "dl-report (2).txt") + " ",
                                        "saved " + base::utf8_text(folder / "dl-report (3).txt") + " "}));
    EXPECT_EQ(read(folder / "dl-report.txt"), "the user's");
    EXPECT_EQ(read(folder / "dl-report (2).txt"), "first");
    EXPECT_EQ(read(folder / "dl-report (3).txt"), "second");
    EXPECT_FALSE(std::filesystem::exists(base::utf8_path(*first)));

    // One the engine could not finish keeps no name, and says where it was to go.
    const auto failed = view->play_download({"https://app.example.com/r", "dl-report.txt"});
    ASSERT_TRUE(failed);
    view->play_download_end(*failed, false, "interrupted (2)");
    EXPECT_EQ(ended.back(), "failed " + base::utf8_text(folder / "dl-report.txt") + " interrupted (2)");
    for (const char* name : {"dl-report.txt", "dl-report (2).txt", "dl-report (3).txt"}) {
        std::filesystem::remove(folder / name);
    }
}

// Clearing a view's data clears the live profile's; a view made for the label later starts anew.
TEST_F(WinLayer, ClearingAViewsData) {
    auto site = site_window();
    ASSERT_TRUE(app->create_window(site));
    auto view = loaded_view("view-webapp-site");
    ASSERT_TRUE(view);
    ASSERT_TRUE(app->clear_view_data("webapp-site"));
    EXPECT_EQ(view->cleared, 1);
    ASSERT_TRUE(app->window("webapp")->clear_browsing_data("webapp-site"));
    EXPECT_EQ(view->cleared, 2);
    EXPECT_FALSE(app->window("webapp")->clear_browsing_data("nothing"));
}

// With a data folder, a separate profile is one generation of its label's, kept from view to view; a
// clear removes the runtime's folders of the label, and its next view takes a new generation.
class WinLayerWithData : public WinLayer {
  protected:
    void TearDown() override {
        WinLayer::TearDown();
        std::filesystem::remove_all(folder);
    }
    std::optional<std::string> data_folder() const override { return folder.string(); }

    // The profile of the site's first view made from the `from`th on, once its document is in.
    std::string site_profile(std::size_t from = 0) {
        std::string profile;
        pump_until([&] {
            const auto views = engine->views();
            for (std::size_t i = from; i < views.size() && profile.empty(); ++i) {
                if (views[i]->options().profile.rfind("view-webapp-site-", 0) == 0 &&
                    !views[i]->url().empty()) {
                    profile = views[i]->options().profile;
                }
            }
            return !profile.empty();
        });
        return profile;
    }
    // Closes the site's window and opens it again; the number of views made before the new one.
    std::size_t reopen() {
        EXPECT_TRUE(app->window("webapp")->close());
        EXPECT_TRUE(pump_until([&] { return app->window("webapp") == nullptr; }));
        const std::size_t made = engine->views().size();
        EXPECT_TRUE(app->create_window(site_window()));
        return made;
    }

    const std::filesystem::path folder = test::test_folder("orvane-win-profiles");
};

TEST_F(WinLayerWithData, ClearingAViewsDataStartsANewGeneration) {
    ASSERT_TRUE(app->create_window(site_window()));
    const std::string first = site_profile();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(site_profile(reopen()), first);

    const auto runtime = folder / "EBWebView";
    std::filesystem::create_directories(runtime / first / "Local Storage");
    std::filesystem::create_directories(runtime / "view-webapp-site-0d");
    std::filesystem::create_directories(runtime / "view-webapp-sitemap-1a");
    std::filesystem::create_directories(runtime / "view-webapp-site-x-1a"); // the label "webapp-site-x"
    std::filesystem::create_directories(runtime / "pages");
    ASSERT_TRUE(app->clear_view_data("webapp-site"));
    EXPECT_FALSE(std::filesystem::exists(runtime / first));
    EXPECT_FALSE(std::filesystem::exists(runtime / "view-webapp-site-0d"));
    EXPECT_TRUE(std::filesystem::exists(runtime / "view-webapp-sitemap-1a"));
    EXPECT_TRUE(std::filesystem::exists(runtime / "view-webapp-site-x-1a"));
    EXPECT_TRUE(std::filesystem::exists(runtime / "pages"));

    const std::string next = site_profile(reopen());
    EXPECT_FALSE(next.empty());
    EXPECT_NE(next, first);
}

// A view the engine could not make is logged; the window still works and the next one comes.
TEST_F(WinLayer, AViewTheEngineCannotMake) {
    engine->fail_next = true;
    ASSERT_TRUE(app->create_window(page_window("main")));
    pump();
    EXPECT_TRUE(engine->views().empty());
    EXPECT_TRUE(app->window("main")->eval("1"));
    ASSERT_TRUE(app->create_window(page_window("other")));
    EXPECT_TRUE(loaded_view("pages"));
}

} // namespace
