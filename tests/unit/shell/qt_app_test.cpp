#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/local_origin.hpp"
#include "shell/qt/qt_app.hpp"
#include "shell/qt/view.hpp"
#include "shell/qt/window.hpp"
#include "support/eventually.hpp"
#include "support/qt_test.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the pages reported through the "report" command, with where each call came from.
struct Report {
    std::string window;
    std::string view;
    nlohmann::json body;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Report> reports;
    std::vector<std::string> navigations;
    std::vector<std::string> program_loads; // navigations the handler was told are the program's own
    std::vector<std::string> window_events;

    void add(Report report) {
        std::lock_guard lock(mutex);
        reports.push_back(std::move(report));
    }
    std::vector<Report> matching(const std::string& key) {
        std::lock_guard lock(mutex);
        std::vector<Report> out;
        for (const auto& r : reports) {
            if (r.body.contains(key)) {
                out.push_back(r);
            }
        }
        return out;
    }
};

Recorder* recorder = nullptr;
shell::qt::QtApp* app = nullptr;

using test::spin_until;

std::vector<Report> wait_reports(const std::string& key, std::size_t count = 1) {
    spin_until([&] { return recorder->matching(key).size() >= count; });
    return recorder->matching(key);
}

std::string hash_source(const std::string& script) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(script), QCryptographicHash::Sha256);
    return "'sha256-" + digest.toBase64().toStdString() + "'";
}

const std::string ALLOWED_INLINE = "window.__allowed = 1;";

std::shared_ptr<const shell::AssetTable> test_assets() {
    const auto page = [](const std::string& script) {
        return "<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/" + script +
               "\"></script></head><body></body></html>";
    };
    const std::string report =
        "const report = (body) => window.__ORVANE_INTERNALS__.invoke('report', body);\n";
    return std::make_shared<shell::MemoryAssetTable>(
        std::vector<shell::MemoryAssetTable::Entry>{
            {"/index.html", page("probe.js"), {}},
            {"/probe.js",
             report + "report({ probe: location.pathname, seed: window.__seed ?? null, early: window.__early "
                      "?? null });",
             {}},
            {"/frame.html",
             "<!doctype html><html><head><script src=\"/frame.js\"></script></head>"
             "<body><iframe src=\"/child.html\"></iframe></body></html>",
             {}},
            {"/frame.js", report + "addEventListener('message', (e) => report({ child: e.data }));", {}},
            {"/child.html", page("child.js"), {}},
            {"/child.js",
             "parent.postMessage({ seed: window.__seed ?? null, internals: !!window.__ORVANE_INTERNALS__ }, "
             "'*');",
             {}},
            {"/csp.html",
             "<!doctype html><html><head><script>window.__inline = 1;</script><script>" + ALLOWED_INLINE +
                 "</script><script src=\"/csp.js\"></script></head><body></body></html>",
             {hash_source(ALLOWED_INLINE)}},
            {"/csp.js",
             report +
                 "report({ csp: { inline: window.__inline ?? null, allowed: window.__allowed ?? null } });",
             {}},
            {"/listen.html", page("listen.js"), {}},
            {"/listen.js",
             report + "(async () => {\n"
                      "  const i = window.__ORVANE_INTERNALS__;\n"
                      "  const id = i.transformCallback((d) => report({ delivered: d }));\n"
                      "  await i.invoke('event:listen', { event: 'test://ping', handler: id });\n"
                      "  report({ listening: location.pathname });\n"
                      "})();",
             {}},
            {"/forged.html", page("forged.js"), {}},
            {"/forged.js",
             // A document of ours that lost its channel secret: its calls are refused like a stranger's.
             "document.querySelector('meta[name=\"orvane-channel\"]').content = '0'.repeat(32);\n"
             "window.__ORVANE_INTERNALS__.invoke('report', { forged: 1 }).catch((e) => {\n"
             "  location.href = 'orvane-desktop://window/refused/' + encodeURIComponent(e);\n"
             "});",
             {}},
            {"/secret.html", page("secret.js"), {}},
            {"/secret.js",
             report + "report({ first: 1 }).then(() => report({ secret_left: "
                      "!!document.querySelector('meta[name=\"orvane-channel\"]') }));",
             {}},
            {"/calls.html", page("calls.js"), {}},
            {"/calls.js",
             report +
                 "window.__ORVANE_INTERNALS__.invoke('fail').catch((e) => report({ rejection: e, type: "
                 "typeof e }));\n"
                 "window.__ORVANE_INTERNALS__.invoke('Report').catch((e) => report({ unknown: e }));\n"
                 "window.__ORVANE_INTERNALS__.invoke('later', { n: 7 }).then((v) => report({ later: v }));\n"
                 "window.__ORVANE_INTERNALS__.invoke('event:emit', {}).catch((e) => report({ refused: e "
                 "}));\n",
             {}},
        },
        std::vector<std::string>{});
}

// A page of another origin: it calls a command and hands the rejection over by navigating to our
// request scheme, which the view's navigation check records.
class ForeignSite {
  public:
    static inline const QByteArray CALLER =
        "<!doctype html><script>window.__ORVANE_INTERNALS__.invoke('report', { foreign: 1 })"
        ".catch((e) => { location.href = 'orvane-desktop://window/refused/' + "
        "encodeURIComponent(e); });"
        "</script>";

    explicit ForeignSite(QByteArray body = CALLER) : body_(std::move(body)) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    const QByteArray& body = body_;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: "
                                  "close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/"; }

  private:
    QByteArray body_;
    QTcpServer server_;
};

bool handle(shell::Invoke& invoke) {
    const auto body = std::get_if<base::json::Document>(&invoke.body);
    if (invoke.command == "report") {
        // The page's arguments arrive as JSON text; read them back with the lenient reader for checking.
        nlohmann::json parsed;
        if (body != nullptr) {
            // Rebuild from the strict node: only strings, numbers, booleans, null, objects and arrays occur.
            std::function<nlohmann::json(const base::json::Node&)> to_json = [&](const base::json::Node& n) {
                switch (n.kind) {
                case base::json::Node::Kind::Null:
                    return nlohmann::json(nullptr);
                case base::json::Node::Kind::Bool:
                    return nlohmann::json(n.boolean());
                case base::json::Node::Kind::Int:
                    return nlohmann::json(n.int_value());
                case base::json::Node::Kind::Uint:
                    return nlohmann::json(n.uint_value());
                case base::json::Node::Kind::Float:
                    return nlohmann::json(n.float_value());
                case base::json::Node::Kind::String:
                    return nlohmann::json(std::string(n.text()));
                case base::json::Node::Kind::Array: {
                    nlohmann::json a = nlohmann::json::array();
                    for (const auto& item : n.items()) {
                        a.push_back(to_json(item));
                    }
                    return a;
                }
                case base::json::Node::Kind::Object: {
                    nlohmann::json o = nlohmann::json::object();
                    for (const auto& m : n.members()) {
                        o[m.key] = to_json(m.value);
                    }
                    return o;
                }
                }
                return nlohmann::json();
            };
            parsed = to_json(*body);
        }
        recorder->add({invoke.window, invoke.view, parsed});
        invoke.responder->resolve("null");
        return true;
    }
    if (invoke.command == "fail") {
        invoke.responder->reject("the body said no");
        return true;
    }
    if (invoke.command == "later") {
        std::thread([responder = invoke.responder] {
            std::this_thread::sleep_for(50ms);
            responder->resolve(R"({"answered":"from a worker"})");
        }).detach();
        return true;
    }
    return false;
}

base::Result<std::shared_ptr<shell::Window>>
open(const std::string& label,
     const std::string& url,
     std::vector<std::string> init_scripts = {},
     std::function<bool(const std::string&)> on_navigation = {}) {
    shell::WindowSpec plan;
    plan.label = label;
    plan.title = label;
    plan.inner_size = {400, 300};
    shell::ViewSpec view;
    view.url = url;
    view.init_scripts = std::move(init_scripts);
    if (on_navigation) {
        view.on_navigation = [on_navigation =
                                  std::move(on_navigation)](const shell::NavigationRequest& request) {
            return on_navigation(request.url);
        };
    }
    plan.views.push_back(std::move(view));
    return app->create_window(plan);
}

class QtAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard lock(recorder->mutex);
        recorder->reports.clear();
        recorder->navigations.clear();
        recorder->program_loads.clear();
        recorder->window_events.clear();
    }
    void TearDown() override {
        for (const auto& label : app->window_labels()) {
            if (auto window = app->window(label)) {
                static_cast<void>(window->close());
            }
        }
        spin_until([] { return app->window_labels().empty(); });
    }
};

TEST_F(QtAppTest, InitScriptsRunBeforeThePagesScriptsInTheTopFrameOnly) {
    ASSERT_TRUE(open("seeded", "frame.html", {"window.__seed = { theme: 'light' };"}));
    const auto child = wait_reports("child");
    ASSERT_EQ(child.size(), 1u);
    EXPECT_EQ(child[0].body["child"]["seed"], nullptr) << "a subframe gets no seed";
    EXPECT_EQ(child[0].body["child"]["internals"], false) << "nor the page interface";

    ASSERT_TRUE(open("probe", "index.html",
                     {"window.__seed = { theme: 'light' }; window.__early = typeof document;"}));
    const auto probe = wait_reports("probe");
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].body["seed"], nlohmann::json({{"theme", "light"}}));
    EXPECT_EQ(probe[0].body["early"], "object");
    EXPECT_EQ(probe[0].window, "probe");
    EXPECT_EQ(probe[0].view, "probe");
}

TEST_F(QtAppTest, ThePolicyAdmitsOnlyInlineScriptsInThePagesHashes) {
    ASSERT_TRUE(open("csp", "csp.html"));
    const auto csp = wait_reports("csp");
    ASSERT_EQ(csp.size(), 1u);
    EXPECT_EQ(csp[0].body["csp"]["inline"], nullptr);
    EXPECT_EQ(csp[0].body["csp"]["allowed"], 1);
}

TEST_F(QtAppTest, AnswersArriveAsThePlainTextsAndValues) {
    ASSERT_TRUE(open("calls", "calls.html"));
    const auto rejection = wait_reports("rejection");
    ASSERT_EQ(rejection.size(), 1u);
    EXPECT_EQ(rejection[0].body["rejection"], "the body said no");
    EXPECT_EQ(rejection[0].body["type"], "string");
    EXPECT_EQ(wait_reports("unknown").at(0).body["unknown"], "Command Report not found");
    EXPECT_EQ(wait_reports("later").at(0).body["later"], nlohmann::json({{"answered", "from a worker"}}));
    EXPECT_EQ(wait_reports("refused").at(0).body["refused"], "Command event:emit not allowed by ACL");
}

TEST_F(QtAppTest, APageOfAnotherOriginIsRefusedAndTheBodyNeverRuns) {
    base::log::Capture capture;
    ForeignSite site;
    auto window = open("nav", "index.html", {}, [](const std::string& url) {
        recorder->navigations.push_back(url);
        return url.rfind(std::string(shell::REQUEST_SCHEME) + ":", 0) != 0;
    });
    ASSERT_TRUE(window);
    ASSERT_EQ(wait_reports("probe").size(), 1u);
    // The same view, once it shows another origin, has lost the command table.
    ASSERT_TRUE((*window)->eval("location.href = '" + site.url() + "';"));
    const std::string refused = "orvane-desktop://window/refused/Command%20report%20not%20allowed%20by%20ACL";
    EXPECT_TRUE(spin_until([&] {
        return std::find(recorder->navigations.begin(), recorder->navigations.end(), refused) !=
               recorder->navigations.end();
    })) << "navigations: "
        << fmt::format("{}", fmt::join(recorder->navigations, " "));
    EXPECT_TRUE(recorder->matching("foreign").empty());

    // The foreign page cannot bring a page of ours into its view either.
    ASSERT_TRUE((*window)->eval("location.href = 'orvane://localhost/index.html';"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 500);
    const std::string refusal =
        "refused `orvane://localhost/index.html` to a page of " + site.url().substr(0, site.url().size() - 1);
    EXPECT_TRUE(spin_until([&] { return capture.contains(spdlog::level::warn, "orvane_shell", refusal); }));
    EXPECT_EQ(recorder->matching("probe").size(), 1u);
}

TEST_F(QtAppTest, OnlyDocumentsHoldingTheChannelSecretAreAccepted) {
    auto window = open("forged", "forged.html", {}, [](const std::string& url) {
        recorder->navigations.push_back(url);
        return url.rfind(std::string(shell::REQUEST_SCHEME) + ":", 0) != 0;
    });
    ASSERT_TRUE(window);
    const std::string refused = "orvane-desktop://window/refused/Command%20report%20not%20allowed%20by%20ACL";
    EXPECT_TRUE(spin_until([&] {
        return std::find(recorder->navigations.begin(), recorder->navigations.end(), refused) !=
               recorder->navigations.end();
    })) << "a page of ours whose secret is not the one it was served with is refused";
    EXPECT_TRUE(recorder->matching("forged").empty());

    // A page that kept its secret is accepted, and the secret is out of its document once read.
    ASSERT_TRUE(open("kept", "secret.html"));
    EXPECT_EQ(wait_reports("secret_left").at(0).body["secret_left"], false);
}

// A page of another origin that goes back must not get our page, with its channel, into its view; the
// program itself may load our page there again.
TEST_F(QtAppTest, AForeignPageCannotGoBackToOurPageButTheProgramMayLoadIt) {
    ForeignSite site("<!doctype html><p>elsewhere</p>");
    auto window = open("back", "index.html");
    ASSERT_TRUE(window);
    ASSERT_EQ(wait_reports("probe").size(), 1u);
    auto* view = static_cast<shell::qt::QtWindow&>(**window).find_view("");
    ASSERT_NE(view, nullptr);

    ASSERT_TRUE((*window)->navigate("", site.url()));
    ASSERT_TRUE(spin_until([&] { return view->url() == site.url(); }));
    test::spin_for(500ms); // the foreign document has loaded
    ASSERT_TRUE((*window)->eval("history.back();"));
    test::spin_for(500ms); // a back navigation would have committed by now
    EXPECT_EQ(recorder->matching("probe").size(), 1u);
    EXPECT_EQ(view->url(), site.url());

    ASSERT_TRUE((*window)->navigate("", "index.html"));
    EXPECT_EQ(wait_reports("probe", 2).size(), 2u);
}

TEST_F(QtAppTest, EventsReachOnlyTheListeningPagesOfTheirTarget) {
    ASSERT_TRUE(open("one", "listen.html"));
    ASSERT_TRUE(open("two", "listen.html"));
    ASSERT_TRUE(open("quiet", "index.html"));
    ASSERT_EQ(wait_reports("listening", 2).size(), 2u);
    ASSERT_EQ(wait_reports("probe").size(), 1u);

    // Text that would break out of a script if it were spliced into one.
    const nlohmann::json payload = {{"text", "'); window.__hacked = 1; ('\"</script>"}, {"n", 5}};
    ASSERT_TRUE(app->emit_to("two", "test://ping", payload));
    auto delivered = wait_reports("delivered");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].window, "two");
    EXPECT_EQ(delivered[0].body["delivered"]["event"], "test://ping");
    EXPECT_EQ(delivered[0].body["delivered"]["payload"], payload);

    ASSERT_TRUE(app->emit("test://ping", nullptr));
    delivered = wait_reports("delivered", 3);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2].body["delivered"]["payload"], nullptr);
    ASSERT_TRUE(app->emit("test://other", 1));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_EQ(recorder->matching("delivered").size(), 3u);
}

TEST_F(QtAppTest, PostingFromAnyThreadNeverWaitsAndKeepsEachThreadsOrder) {
    std::vector<std::pair<int, int>> ran;
    std::vector<std::thread> threads;
    std::promise<void> all_posted;
    std::atomic<int> remaining{4};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(app->post_main([&ran, t, i] {
                    EXPECT_TRUE(app->is_main_thread());
                    ran.emplace_back(t, i);
                }));
            }
            if (--remaining == 0) {
                all_posted.set_value();
            }
        });
    }
    // The main thread runs nothing while it waits here, so a post that waited for it would never return.
    EXPECT_EQ(all_posted.get_future().wait_for(test::EVENT_LIMIT), std::future_status::ready);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(spin_until([&] { return ran.size() == 200; }));
    std::array<int, 4> next{};
    for (const auto& [t, i] : ran) {
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
    }
}

TEST_F(QtAppTest, WindowQueriesFromAWorkerRunOnTheMainThread) {
    auto window = open("query", "index.html");
    ASSERT_TRUE(window);
    auto visible = std::async(std::launch::async, [&] { return (*window)->is_visible(); });
    ASSERT_TRUE(spin_until([&] { return visible.wait_for(0s) == std::future_status::ready; }));
    const auto result = visible.get();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    shell::WindowSpec again;
    again.label = "query";
    EXPECT_EQ(app->create_window(again).error().message(), "a window labelled `query` already exists");
    ASSERT_TRUE((*window)->set_size({320, 200}));
    const auto size = (*window)->inner_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (shell::PhysicalSize{320, 200}));
    EXPECT_FALSE(app->monitors().empty());
    EXPECT_TRUE(app->primary_monitor().has_value());
}

TEST_F(QtAppTest, ACloseRequestGoesToTheHookWhichMayKeepTheWindow) {
    auto window = open("closable", "index.html");
    ASSERT_TRUE(window);
    auto* qt_window = dynamic_cast<shell::qt::QtWindow*>(window->get());
    ASSERT_NE(qt_window, nullptr);
    recorder->window_events.clear();
    qt_window->widget()->close(); // the hook keeps windows whose label begins with "keep"; this one goes
    EXPECT_TRUE(spin_until([] { return app->window("closable") == nullptr; }));
    EXPECT_FALSE((*window)->show());
    EXPECT_EQ(recorder->window_events, (std::vector<std::string>{"close closable", "destroyed closable"}));

    auto kept = open("keep", "index.html");
    ASSERT_TRUE(kept);
    dynamic_cast<shell::qt::QtWindow*>(kept->get())->widget()->close();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_NE(app->window("keep"), nullptr);
    EXPECT_TRUE((*kept)->is_visible().value_or(true));
}

TEST_F(QtAppTest, AWindowClosedOnTheMainThreadFreesItsLabelAtOnce) {
    auto first = open("again", "index.html");
    ASSERT_TRUE(first);
    ASSERT_TRUE((*first)->close());
    EXPECT_EQ(app->window("again"), nullptr);
    EXPECT_FALSE((*first)->eval("1"));
    auto second = open("again", "index.html");
    ASSERT_TRUE(second) << "the label can be built again in the same step";
    EXPECT_EQ(wait_reports("probe").size(), 1u) << "only the new window's page runs";
}

TEST_F(QtAppTest, TheLastWindowGoneAsksToExitWithoutACode) {
    std::vector<std::optional<int>> requests;
    app->set_run_hook([&](shell::App&, shell::RunEvent& event) {
        if (event.kind == shell::RunEvent::Kind::ExitRequested) {
            requests.push_back(event.code);
            event.prevent_exit(); // the test's loop goes on
        }
    });
    auto first = open("first", "index.html");
    auto second = open("second", "index.html");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE((*first)->close());
    ASSERT_TRUE(spin_until([] { return app->window("first") == nullptr; }));
    EXPECT_TRUE(requests.empty()) << "a window is left";
    ASSERT_TRUE((*second)->close());
    ASSERT_TRUE(spin_until([&] { return !requests.empty(); }));
    EXPECT_EQ(requests, (std::vector<std::optional<int>>{std::nullopt}));
    app->exit(3);
    ASSERT_TRUE(spin_until([&] { return requests.size() == 2; }));
    EXPECT_EQ(requests.back(), 3);
    app->set_run_hook({});
}

TEST_F(QtAppTest, NavigationsOfTheTopFrameAskTheView) {
    auto window = open("requests", "index.html", {}, [](const std::string& url) {
        recorder->navigations.push_back(url);
        return url.rfind("orvane-desktop:", 0) != 0;
    });
    ASSERT_TRUE(window);
    ASSERT_EQ(wait_reports("probe").size(), 1u);
    ASSERT_TRUE((*window)->eval("location.href = 'orvane-desktop://window/settings';"));
    ASSERT_TRUE(spin_until([] {
        return std::find(recorder->navigations.begin(), recorder->navigations.end(),
                         "orvane-desktop://window/settings") != recorder->navigations.end();
    }));
    ASSERT_TRUE((*window)->eval("window.__ORVANE_INTERNALS__.invoke('report', { still: location.href });"));
    EXPECT_EQ(wait_reports("still").at(0).body["still"], "orvane://localhost/index.html");
}

// A window "site" with one view "site-view" of its own profile at the site; its navigations are
// recorded, those to the request scheme cancelled.
base::Result<std::shared_ptr<shell::Window>> site_window(const ForeignSite& site) {
    shell::WindowSpec plan;
    plan.label = "site";
    shell::ViewSpec view;
    view.label = "site-view";
    view.url = site.url();
    view.separate_profile = true;
    view.on_navigation = [](const shell::NavigationRequest& request) {
        recorder->navigations.push_back(request.url);
        if (request.by_program) {
            recorder->program_loads.push_back(request.url);
        }
        return request.url.rfind("orvane-desktop:", 0) != 0;
    };
    plan.views.push_back(view);
    return app->create_window(plan);
}

// Whether the view's handler was asked about the address, waiting up to `limit` for it.
bool seen(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    return spin_until(
        [&] {
            return std::find(recorder->navigations.begin(), recorder->navigations.end(), url) !=
                   recorder->navigations.end();
        },
        limit);
}

// The handler tells the program's own loads from the page's: those no document of the page asked for.
TEST_F(QtAppTest, TheProgramsOwnLoadsAreToldFromThePages) {
    ForeignSite site("<!doctype html><p>site</p>");
    auto window = site_window(site);
    ASSERT_TRUE(window);
    ASSERT_TRUE(seen(site.url()));
    ASSERT_TRUE(spin_until([&] {
        (void)(*window)->eval("location.href = 'orvane-desktop://window/page-went';", "site-view");
        return seen("orvane-desktop://window/page-went", 50ms);
    }));
    ASSERT_TRUE((*window)->navigate("site-view", "orvane-desktop://window/program-went"));
    ASSERT_TRUE(seen("orvane-desktop://window/program-went"));
    EXPECT_EQ(recorder->program_loads,
              (std::vector<std::string>{site.url(), "orvane-desktop://window/program-went"}));
}

TEST_F(QtAppTest, ClearingBrowsingDataEmptiesTheViewsStorage) {
    ForeignSite site;
    auto window = site_window(site);
    ASSERT_TRUE(window);
    // The site's own script reports the refusal of its call once it has loaded.
    ASSERT_TRUE(seen("orvane-desktop://window/refused/Command%20report%20not%20allowed%20by%20ACL"));
    ASSERT_TRUE(
        (*window)->eval("localStorage.setItem('kept', 'yes');"
                        "location.href = 'orvane-desktop://window/before/' + localStorage.getItem('kept');",
                        "site-view"));
    ASSERT_TRUE(seen("orvane-desktop://window/before/yes"));
    ASSERT_TRUE((*window)->clear_browsing_data("site-view"));
    ASSERT_TRUE((*window)->eval("setTimeout(() => { location.href = 'orvane-desktop://window/after/' + "
                                "localStorage.getItem('kept'); }, 100);",
                                "site-view"));
    EXPECT_TRUE(seen("orvane-desktop://window/after/null"));
    EXPECT_FALSE((*window)->clear_browsing_data("no-such-view"));
}

// A view with a profile of its own, at a page that reports what the site keeps: web storage, a database
// and a cookie. It stores them first when `store` is set.
std::shared_ptr<shell::Window> kept_data_view(const ForeignSite& site, bool store) {
    auto window = site_window(site);
    EXPECT_TRUE(window);
    if (!window) {
        return nullptr;
    }
    recorder->navigations.clear();
    const std::string script =
        std::string(store ? "localStorage.setItem('kept', 'yes'); document.cookie = 'kept=yes; max-age=9999';"
                            "await new Promise((done) => { const o = indexedDB.open('kept', 1);"
                            "o.onupgradeneeded = () => o.result.createObjectStore('s'); o.onsuccess = () => "
                            "{ o.result.close(); done(); }; });"
                          : "") +
        "const dbs = (await indexedDB.databases()).length;"
        "location.href = 'orvane-desktop://window/kept/' + localStorage.getItem('kept') + '/' + dbs + '/' +"
        "document.cookie.includes('kept=yes');";
    EXPECT_TRUE(spin_until([&] {
        (void)(*window)->eval("document.readyState === 'complete' && !window.__asked && "
                              "(window.__asked = true, (async () => {" +
                                  script + "})());",
                              "site-view");
        test::spin_for(50ms);
        return std::any_of(
            recorder->navigations.begin(), recorder->navigations.end(),
            [](const std::string& url) { return url.rfind("orvane-desktop://window/kept/", 0) == 0; });
    }));
    return *window;
}

std::string kept_report() {
    for (const auto& url : recorder->navigations) {
        if (url.rfind("orvane-desktop://window/kept/", 0) == 0) {
            return url.substr(std::string("orvane-desktop://window/kept/").size());
        }
    }
    return {};
}

QString webview_folder() {
    return QString::fromStdString(
        (base::log::default_file()->parent_path().parent_path() / "webview").string());
}

TEST_F(QtAppTest, ClearingAViewsDataWipesItsWholeProfile) {
    ForeignSite site("<!doctype html><p>kept</p>");
    auto window = kept_data_view(site, true);
    ASSERT_TRUE(window);
    EXPECT_EQ(kept_report(), "yes/1/true");
    const QDir folder(webview_folder() + "/view-site-view");
    ASSERT_FALSE(folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    // Built again while the data stays: the view finds it.
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(spin_until([] { return app->window_labels().empty(); }));
    window = kept_data_view(site, false);
    ASSERT_TRUE(window);
    EXPECT_EQ(kept_report(), "yes/1/true");

    // Cleared: the profile goes with its last page, and nothing on disk counts as in use any more.
    const QStringList used = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(app->clear_view_data("site-view"));
    EXPECT_FALSE(QFile::exists(folder.filePath("current")));
    window = kept_data_view(site, false);
    ASSERT_TRUE(window);
    EXPECT_EQ(kept_report(), "null/0/false");
    // In a folder of its own; the old one goes once the engine has let it go (by the next start at the
    // latest).
    QFile record(folder.filePath("current"));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_FALSE(used.contains(QString::fromUtf8(record.readAll()))) << "a new generation";
    ASSERT_TRUE(window->close());
}

TEST_F(QtAppTest, ClearingAViewsDataNotUsedInThisRunRemovesItsFolder) {
    // As an earlier run left it: a generation of data and the record naming it.
    const QString folder = webview_folder() + "/view-earlier";
    ASSERT_TRUE(QDir().mkpath(folder + "/abc/Local Storage"));
    QFile record(folder + "/current");
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write("abc");
    record.close();
    QFile data(folder + "/abc/Local Storage/000003.log");
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    data.write("notes of the last account");
    data.close();
    ASSERT_TRUE(app->clear_view_data("earlier"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(QtAppTest, AForeignViewHasNoWayToTheNativeSide) {
    ForeignSite site;
    shell::WindowSpec plan;
    plan.label = "foreign";
    auto window = app->create_window(plan);
    ASSERT_TRUE(window);
    std::vector<shell::NavigationRequest> asked;
    shell::ViewSpec view;
    view.label = "foreign-view";
    view.url = site.url();
    view.foreign = true;
    view.position = {0, 40};
    view.size = shell::LogicalSize{300, 200};
    view.on_navigation = [&](const shell::NavigationRequest& request) {
        asked.push_back(request);
        return request.url.rfind("orvane-desktop:", 0) != 0;
    };
    ASSERT_TRUE((*window)->add_view(view));
    EXPECT_FALSE((*window)->add_view(view)) << "a label is taken once";
    EXPECT_EQ((*window)->view_labels(), std::vector<std::string>{"foreign-view"});
    // The site's own script finds no page interface, so its call throws before it can ask anything; the
    // probe is evaluated until the site's document has answered it.
    const auto answered = [&] {
        return std::find_if(asked.begin(), asked.end(), [&](const shell::NavigationRequest& r) {
            return r.url.rfind("orvane-desktop://window/interface/", 0) == 0 && r.document == site.url();
        });
    };
    ASSERT_TRUE(spin_until([&] {
        if (answered() != asked.end()) {
            return true;
        }
        (void)(*window)->eval(
            "document.readyState === 'complete' && (location.href = "
            "'orvane-desktop://window/interface/' + typeof window.__ORVANE_INTERNALS__ + '/' + "
            "typeof qt);",
            "foreign-view");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        return false;
    }));
    const auto it = answered();
    EXPECT_EQ(it->url, "orvane-desktop://window/interface/undefined/undefined");
    EXPECT_EQ(it->document, site.url()) << "the asking document is named";
    EXPECT_TRUE(recorder->matching("foreign").empty());
}

// Pages under two origins of one loopback server, 127.0.0.1 (the site) and localhost (another), each
// answered in one piece, or "slow" in small pieces over a while; the requests are recorded as
// "host path".
class TwoOrigins {
  public:
    struct Page {
        QByteArray body{};
        QByteArray type = "text/html";
        QByteArray file_name{}; // sent as an attachment under this name when set
        bool slow = false;
    };

    // `pages` is given the two origins, "http://127.0.0.1:PORT" and "http://localhost:PORT".
    explicit TwoOrigins(const std::function<std::map<std::string, Page>(const QByteArray& site,
                                                                        const QByteArray& other)>& pages) {
        server_.listen(QHostAddress::LocalHost);
        pages_ = pages(QByteArray::fromStdString(site()), QByteArray::fromStdString(other()));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string site() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    std::string other() const { return "http://localhost:" + std::to_string(server_.serverPort()); }
    std::vector<std::string> requested() const { return requested_; }

  private:
    void answer(QTcpSocket* socket) {
        const QByteArray request = socket->readAll();
        const QList<QByteArray> words = request.split(' ');
        const std::string path = words.size() > 1 ? words[1].split('?')[0].toStdString() : "/";
        const auto host = request.indexOf("\r\nHost: ");
        requested_.push_back(
            (host < 0 ? std::string()
                      : request.mid(host + 8, request.indexOf(':', host + 8) - host - 8).toStdString()) +
            " " + path);
        auto it = pages_.find(path);
        if (it == pages_.end()) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        const Page& page = it->second;
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: " + page.type +
                          "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(page.body.size()) + "\r\n";
        if (!page.file_name.isEmpty()) {
            head += "Content-Disposition: attachment; filename=\"" + page.file_name + "\"\r\n";
        }
        socket->write(head + "\r\n");
        if (!page.slow) {
            socket->write(page.body);
            socket->disconnectFromHost();
            return;
        }
        // One byte every 100 ms.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = page.body] {
            socket->write(body.mid(*sent, 1));
            if (++*sent >= body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(100);
    }

    std::map<std::string, Page> pages_;
    std::vector<std::string> requested_;
    QTcpServer server_;
};

// A foreign view at the site: every navigation it is asked about is recorded, and one of the main frame
// that a document of another origin started is refused, as is every download such a one started.
struct ForeignView {
    std::shared_ptr<shell::Window> window;
    std::vector<shell::NavigationRequest> asked;
    std::vector<shell::NavigationRequest> downloads;
    std::vector<shell::DownloadEnd> ended;

    bool asked_for(const std::string& url) const {
        return std::any_of(asked.begin(), asked.end(), [&](const auto& r) { return r.url == url; });
    }
    const shell::NavigationRequest* request_for(const std::string& url) const {
        for (const auto& r : asked) {
            if (r.url == url) {
                return &r;
            }
        }
        return nullptr;
    }
};

std::unique_ptr<ForeignView> foreign_view(const TwoOrigins& site, const std::string& path) {
    auto view = std::make_unique<ForeignView>();
    shell::WindowSpec plan;
    plan.label = "two-origins";
    shell::ViewSpec site_view;
    site_view.label = "two-origins-view";
    site_view.url = site.site() + path;
    site_view.foreign = true;
    site_view.separate_profile = true;
    auto* into = view.get();
    const std::string own = site.site();
    site_view.on_navigation = [into, own](const shell::NavigationRequest& request) {
        into->asked.push_back(request);
        if (request.url.rfind("orvane-desktop:", 0) == 0) {
            return false;
        }
        return !request.main_frame || request.by_program || request.redirect || request.initiator == own;
    };
    site_view.may_download = [into, own](const shell::NavigationRequest& request) {
        into->downloads.push_back(request);
        return request.by_program || request.initiator == own;
    };
    site_view.on_download = [into](const shell::DownloadEnd& end) { into->ended.push_back(end); };
    plan.views.push_back(site_view);
    auto window = app->create_window(plan);
    EXPECT_TRUE(window);
    if (window) {
        view->window = *window;
    }
    return view;
}

// The engine names who started each navigation of the top frame, a frame's own origin and not its
// page's, before anything of it is sent; a navigation refused then leaves the page where it was, and the
// server never hears of it.
TEST_F(QtAppTest, AForeignViewIsToldWhoStartedEachTopNavigation) {
    // The page asks the program to tell it, a while after the frame moved, that it is still there.
    const QByteArray still_here =
        "<script>setTimeout(() => { location.href = 'orvane-desktop://window/still-here/' + "
        "location.pathname.slice(1); }, 1500);</script>";
    TwoOrigins two([&](const QByteArray& site, const QByteArray& other) {
        return std::map<std::string, TwoOrigins::Page>{
            {"/framed-top",
             {"<!doctype html>" + still_here + "<iframe src=\"" + other + "/moves-top\"></iframe>"}},
            {"/moves-top",
             {"<!doctype html><script>setTimeout(() => { top.location = '" + site +
              "/target-of-a-frame'; }, 100);</script>"}},
            {"/framed-form",
             {"<!doctype html>" + still_here + "<iframe src=\"" + other + "/submits-top\"></iframe>"}},
            {"/submits-top",
             {"<!doctype html><form id=f target=_top method=post action=\"" + site +
              "/posted-by-a-frame\"><input name=x value=1></form><script>setTimeout(() => "
              "document.getElementById('f').submit(), 100);</script>"}},
            {"/own",
             {"<!doctype html><script>setTimeout(() => { location.href = '/target-of-the-page'; }, "
              "100);</script>"}},
            {"/target-of-the-page", {"<!doctype html><p>here</p>"}},
        };
    });
    const std::string o = two.site();
    const std::string x = two.other();
    struct Case {
        std::string start;
        std::string target;
    };
    for (const Case& c :
         {Case{"/framed-top", o + "/target-of-a-frame"}, Case{"/framed-form", o + "/posted-by-a-frame"}}) {
        SCOPED_TRACE(c.start);
        auto view = foreign_view(two, c.start);
        ASSERT_TRUE(view->window);
        ASSERT_TRUE(spin_until([&] {
            return view->asked_for("orvane-desktop://window/still-here/" + c.start.substr(1));
        })) << "the page stayed";
        const auto* request = view->request_for(c.target);
        ASSERT_NE(request, nullptr);
        EXPECT_TRUE(request->main_frame);
        EXPECT_EQ(request->initiator, x) << "the frame's origin";
        EXPECT_EQ(request->document, o + c.start);
        EXPECT_FALSE(request->by_program || request->redirect || request->history || request->user_initiated);
        const auto requested = two.requested();
        EXPECT_EQ(std::count_if(requested.begin(), requested.end(),
                                [&](const std::string& r) {
                                    return r.find(c.target.substr(o.size())) != std::string::npos;
                                }),
                  0)
            << "nothing of the refused navigation was sent";
        ASSERT_TRUE(view->window->close());
        ASSERT_TRUE(spin_until([] { return app->window_labels().empty(); }));
    }

    auto view = foreign_view(two, "/own");
    ASSERT_TRUE(spin_until([&] { return view->asked_for(o + "/target-of-the-page"); }));
    EXPECT_EQ(view->request_for(o + "/own")->initiator, "") << "the program's own load";
    EXPECT_TRUE(view->request_for(o + "/own")->by_program);
    EXPECT_EQ(view->request_for(o + "/target-of-the-page")->initiator, o);
    ASSERT_TRUE(spin_until([&] {
        const auto requested = two.requested();
        return std::find(requested.begin(), requested.end(), "127.0.0.1 /target-of-the-page") !=
               requested.end();
    }));
    ASSERT_TRUE(view->window->close());
}

// A download is asked for with who started it before anything of it is written; one that goes ahead is
// written under a working name and named only once it is whole, never over a file that came meanwhile.
TEST_F(QtAppTest, ADownloadIsAskedForWithWhoStartedItAndReplacesNothing) {
    QTemporaryDir home;
    const QString downloads = home.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(QDir().mkpath(downloads));
    QFile dirs(home.filePath(QStringLiteral("user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"" + downloads.toUtf8() + "\"\n");
    dirs.close();
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    struct Restore {
        QByteArray config;
        ~Restore() { qputenv("XDG_CONFIG_HOME", config); }
    } restore{config};

    TwoOrigins two([](const QByteArray& site, const QByteArray& other) {
        (void)site;
        return std::map<std::string, TwoOrigins::Page>{
            {"/downloads",
             {"<!doctype html><iframe src=\"" + other +
              "/downloads-on-its-own\"></iframe><a id=own download href=\"/files/ours\">ours</a><script>"
              "setTimeout(() => document.getElementById('own').click(), 600);</script>"}},
            {"/downloads-on-its-own",
             {"<!doctype html><a id=l download href=\"/files/theirs\">x</a><script>setTimeout(() => { "
              "document.getElementById('l').click(); location.href = '/files/theirs-too'; }, "
              "100);</script>"}},
            {"/files/ours", {"ours\n", "text/plain", "ours.txt"}},
            {"/files/theirs", {"theirs\n", "text/plain", "theirs.txt"}},
            {"/files/theirs-too", {"theirs\n", "text/plain", "theirs.txt"}},
            {"/files/slow", {"a slow download\n", "text/plain", "slow.txt", true}},
        };
    });
    const std::string o = two.site();
    const std::string x = two.other();
    auto view = foreign_view(two, "/downloads");
    ASSERT_TRUE(spin_until([&] { return view->ended.size() == 1 && view->downloads.size() == 3; })) << [&] {
        std::string out = std::to_string(view->ended.size()) + " ended;";
        for (const auto& d : view->downloads)
            out += " asked " + d.url + " by " + d.initiator + ";";
        for (const auto& r : two.requested())
            out += " requested " + r + ";";
        for (const auto& e : view->ended)
            out += " ended " + e.path + " " + e.error + ";";
        return out;
    }();
    std::map<std::string, std::string> initiators;
    for (const auto& asked : view->downloads) {
        initiators[asked.url] = asked.initiator;
    }
    EXPECT_EQ(initiators,
              (std::map<std::string, std::string>{
                  {o + "/files/ours", o}, {x + "/files/theirs", x}, {x + "/files/theirs-too", x}}));
    ASSERT_TRUE(view->ended[0].saved) << view->ended[0].error;
    EXPECT_EQ(view->ended[0].path, (downloads + "/ours.txt").toStdString());
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Hidden), QStringList{"ours.txt"});

    // The program's own load of a slow one; the user saves a file under its name while it runs.
    ASSERT_TRUE(view->window->navigate("two-origins-view", o + "/files/slow"));
    ASSERT_TRUE(spin_until([&] { return view->downloads.size() == 4; }));
    EXPECT_TRUE(view->downloads.back().by_program);
    QFile mine(downloads + "/slow.txt");
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("the user's own\n");
    mine.close();
    ASSERT_TRUE(spin_until([&] { return view->ended.size() == 2; }));
    ASSERT_TRUE(view->ended[1].saved) << view->ended[1].error;
    EXPECT_EQ(view->ended[1].path, (downloads + "/slow (2).txt").toStdString());
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), "the user's own\n");
    QFile slow(downloads + "/slow (2).txt");
    ASSERT_TRUE(slow.open(QIODevice::ReadOnly));
    EXPECT_EQ(slow.readAll(), "a slow download\n");
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"ours.txt", "slow (2).txt", "slow.txt"}))
        << "no working file is left";
    ASSERT_TRUE(view->window->close());
}

TEST_F(QtAppTest, ChangesOfAWindowReachItsListener) {
    auto window = open("changing", "index.html");
    ASSERT_TRUE(window);
    std::vector<shell::WindowChange> changes;
    (*window)->on_change([&](shell::WindowChange change) { changes.push_back(change); });
    ASSERT_TRUE((*window)->set_size({420, 320}));
    ASSERT_TRUE(spin_until([&] {
        return std::find(changes.begin(), changes.end(), shell::WindowChange::Resized) != changes.end();
    }));
    auto corner = (*window)->outer_position();
    ASSERT_TRUE(corner);
    ASSERT_TRUE((*window)->set_outer_position({corner->x + 30, corner->y + 20}));
    EXPECT_TRUE(spin_until([&] {
        auto now = (*window)->outer_position();
        return now && now->x == corner->x + 30 && now->y == corner->y + 20;
    }));
    ASSERT_TRUE((*window)->set_background_color({23, 28, 36, 255}));
    EXPECT_EQ((*window)->theme().value_or(""), "light") << "the bare X server's palette is light";
}

// What the window's own background paints, read back from the widget (a window without views).
QColor painted(shell::Window& window) {
    QWidget* widget = static_cast<shell::qt::QtWindow&>(window).widget();
    return widget->grab().toImage().pixelColor(widget->width() / 2, widget->height() / 2);
}

TEST_F(QtAppTest, TheBackgroundColourAndTheThemeHintDoNotUndoEachOther) {
    const QColor dark(0x16, 0x16, 0x1a);
    const QColor white(Qt::white);
    const QColor set(23, 28, 36);
    struct Step {
        const char* what;
        std::function<base::Result<void>(shell::Window&)> act;
        QColor expected;
    };
    const std::vector<Step> steps{
        {"the dark hint of the plan", [](shell::Window&) { return base::Result<void>{}; }, dark},
        {"a colour set",
         [](shell::Window& w) {
             return w.set_background_color({23, 28, 36, 255});
         },
         set},
        {"the light hint after the colour", [](shell::Window& w) { return w.set_theme("light"); }, set},
        {"no hint after the colour", [](shell::Window& w) { return w.set_theme(std::nullopt); }, set},
        {"another colour",
         [](shell::Window& w) {
             return w.set_background_color({255, 255, 255, 255});
         },
         white},
    };
    shell::WindowSpec plan;
    plan.label = "painted";
    plan.inner_size = {120, 80};
    plan.theme = "dark";
    auto window = app->create_window(plan);
    ASSERT_TRUE(window);
    for (const Step& step : steps) {
        ASSERT_TRUE(step.act(**window)) << step.what;
        EXPECT_EQ(painted(**window), step.expected) << step.what;
    }

    plan.label = "hinted";
    plan.theme = std::nullopt;
    auto hinted = app->create_window(plan);
    ASSERT_TRUE(hinted);
    ASSERT_TRUE((*hinted)->set_theme("light"));
    EXPECT_EQ(painted(**hinted), white) << "a hint alone paints";
    ASSERT_TRUE((*hinted)->set_theme("dark"));
    EXPECT_EQ(painted(**hinted), dark) << "and follows the next hint";
}

} // namespace

int main(int argc, char** argv) {
    Recorder record;
    recorder = &record;
    shell::Context context;
    context.content_security_policy = "default-src 'self'";
    context.grants = {{"event:listen", {"one", "two", "quiet", "probe", "nav"}, {}}};
    context.assets = test_assets();
    shell::qt::Handlers handlers;
    handlers.invoke = handle;
    handlers.window_event = [](shell::App&, shell::Window& window, shell::WindowEvent& event) {
        if (event.kind == shell::WindowEvent::Kind::CloseRequested) {
            recorder->window_events.push_back("close " + window.label());
            if (window.label().rfind("keep", 0) == 0) {
                event.prevent_close();
            }
        } else if (event.kind == shell::WindowEvent::Kind::Destroyed) {
            recorder->window_events.push_back("destroyed " + window.label());
        }
    };
    return test::run_qt_tests(argc, argv, std::move(context), std::move(handlers), app);
}
