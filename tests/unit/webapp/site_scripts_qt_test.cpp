/*
 * Checks what the injected scripts tell the program about a page: its light or dark theme, and a
 * sign-out. Site serves the pages, and the fixture opens a window whose view carries the script.
 * Reports arrive as navigations to the orvane-desktop scheme, which on_navigation records in
 * asked_ and cancels. visit() loads a page, waits for the probe that the page itself sends, then
 * returns that document's reports and clears the record. The fixture relies on the global app, so
 * main() has to start the tests through run_qt_tests.
 */
#include "shell/qt/qt_app.hpp"
#include "state/app_state.hpp"
#include "support/qt_test.hpp"
#include "theme/reported_theme.hpp"
#include "webapp/window.hpp"

#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

// The scripts injected into the site, in the real web engine: a foreign view on a site of loopback
// pages, whose requests to the program's scheme are recorded and cancelled.
namespace {

using namespace std::chrono_literals;

// Starts out null and is handed to run_qt_tests in main(). The fixture dereferences it without a
// test, so it has to be set before the first SetUp().
shell::qt::QtApp* app = nullptr;

using test::spin_until;

// Where a page navigates to say it is done. It uses the recorded scheme, so the navigation is
// cancelled and the page stays loaded.
const std::string PROBE_DONE = "orvane-desktop://window/probe-done";

std::string page(const std::string& style, const std::string& body = {}) {
    return "<!doctype html><html><head><style>" + style + "</style></head><body>" + body + "</body></html>";
}

// Runs the script, then sends the probe 300 ms later. That delay is the time the injected scripts
// have to report; visit() does not wait for anything after the probe. An empty script is fine, as
// it leaves just an empty statement before the timer.
std::string done_after(const std::string& script) {
    return "<script>" + script + "; setTimeout(() => { location.href = '" + PROBE_DONE +
           "'; }, 300);</script>";
}

// The site's pages, the same under both of its loopback names.
std::map<std::string, std::string> pages(const std::string& other_origin) {
    // In /scheme the declared dark scheme outweighs a white background; /both declares the two
    // schemes, so its near-black background decides. /faint has a fully transparent body, which
    // leaves the half-transparent dark root to judge by. /switch changes its theme 100 ms after
    // loading, to leave time for a second report before the probe. In /frame the probe timer
    // starts only when the child says its request has ended, so a report from the child would have
    // had time to arrive.
    return {
        {"/dark", page("body { background: rgb(23, 28, 36); }", done_after(""))},
        {"/light", page("body { background: #fff; }", done_after(""))},
        {"/scheme", page(":root { color-scheme: dark; } body { background: #fff; }", done_after(""))},
        {"/both",
         page(":root { color-scheme: light dark; } body { background: rgb(10, 10, 10); }", done_after(""))},
        {"/root", page("html { background: rgb(250, 250, 250); }", done_after(""))},
        {"/clear", page("html, body { background: transparent; }", done_after(""))},
        {"/faint", page("body { background: rgba(0, 0, 0, 0); } html { background: rgb(20 20 20 / 0.5); }",
                        done_after(""))},
        {"/switch",
         page("body { background: rgb(23, 28, 36); } :root[data-theme='emerald'] body { background: #fff; }",
              "<script>addEventListener('load', () => setTimeout(() => "
              "document.documentElement.setAttribute('data-theme', 'emerald'), 100));</script>" +
                  done_after(""))},
        {"/sign-out",
         page("",
              done_after("fetch(new Request('/users/sign_out', { method: 'DELETE' }));"
                         "fetch(new URL('/users/sign_out', location.href));"
                         "fetch('users/sign_out');"
                         "const x = new XMLHttpRequest(); x.open('DELETE', '/users/sign_out'); x.send();"))},
        {"/other-sign-out", page("", done_after("fetch('" + other_origin +
                                                "/users/sign_out').catch(() => {});"
                                                "fetch('/users/sign_out/').catch(() => {})"))},
        {"/frame", page("", "<iframe src=\"/child\"></iframe><script>addEventListener('message', () => "
                            "setTimeout(() => { location.href = '" +
                                PROBE_DONE + "'; }, 300));</script>")},
        {"/child",
         page("body { background: #fff; }",
              "<script>fetch('/users/sign_out').finally(() => parent.postMessage('sent', '*'));</script>")},
        {"/users/sign_out", ""},
        {"/plain", page("")},
    };
}

// A small HTTP/1.0 server on loopback: each connection gets one page.
class Site {
  public:
    Site() {
        // No port is given, so the system picks a free one. This lets two sites run side by side,
        // and the origins are known only after this call.
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    // The path is the second word of the request line, and its query is cut off
                    // below: "GET /dark?a=1 HTTP/1.1" gives "/dark". Without a question mark,
                    // find() gives npos and the whole path is kept.
                    const QList<QByteArray> words = request.split(' ');
                    std::string path = words.size() > 1 ? words[1].toStdString() : "/";
                    path = path.substr(0, path.find('?'));
                    // Built for each request, because one page contains the other origin, whose
                    // port exists only once the server listens.
                    const auto all = pages(other());
                    auto it = all.find(path);
                    const QByteArray body =
                        it == all.end() ? QByteArray() : QByteArray::fromStdString(it->second);
                    socket->write(QByteArray(it == all.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                  "\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nConnection: "
                                  "close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    // Closes only after the data written above has gone out.
                    socket->disconnectFromHost();
                });
                // The sockets are children of the server and would otherwise pile up until it is
                // destroyed. deleteLater() is used because the socket is still emitting its own
                // signal at this point.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
    // Reaches the same server and pages as origin(), but the host name differs, so the browser
    // treats it as a separate origin.
    std::string other() const { return "http://localhost:" + std::to_string(server_.serverPort()); }

  private:
    QTcpServer server_;
};

// One cancelled navigation: the address asked for and the page that asked. The page ties a report
// to its visit, so one that arrives late from an earlier page is not counted for the next.
struct Asked {
    std::string url;
    std::string document;
};

class SiteScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        shell::WindowSpec plan;
        plan.label = "webapp";
        plan.inner_size = {600, 400};
        shell::ViewSpec view;
        view.label = "webapp-site";
        view.url = "about:blank";
        view.foreign = true;
        view.separate_profile = true;
        view.init_scripts.push_back(webapp::site_script(app->state<dictation::AppState>(), site_.origin(),
                                                        "0123456789abcdef0123456789abcdef"));
        view.on_navigation = [this](const shell::NavigationRequest& request) {
            // A prefix test. Returning false cancels the navigation, so the page stays and can
            // report again; other addresses load as usual.
            if (request.url.rfind("orvane-desktop:", 0) == 0) {
                asked_.push_back({request.url, request.document});
                return false;
            }
            return true;
        };
        plan.views.push_back(std::move(view));
        auto window = app->create_window(plan);
        ASSERT_TRUE(window);
        window_ = *window;
    }
    void TearDown() override {
        (void)window_->close();
        // The navigation handler holds a pointer to this fixture, so the window has to be gone
        // before the fixture is. Waiting for the labels to empty also frees the label "webapp" for
        // the next SetUp().
        spin_until([] { return app->window_labels().empty(); });
    }

    // Loads the page and waits for its probe; the reports its document made.
    std::vector<std::string> visit(const std::string& url) {
        EXPECT_TRUE(window_->navigate("webapp-site", url));
        const bool done = spin_until([&] {
            return std::any_of(asked_.begin(), asked_.end(),
                               [&](const Asked& a) { return a.url == PROBE_DONE && a.document == url; });
        });
        EXPECT_TRUE(done) << url;
        std::vector<std::string> out;
        for (const auto& a : asked_) {
            if (a.document == url && a.url != PROBE_DONE) {
                // Every report carries the window's key.
                const std::string ask = a.url.substr(std::string("orvane-desktop://window/").size());
                const std::string key = "?key=0123456789abcdef0123456789abcdef";
                EXPECT_TRUE(ask.size() > key.size() &&
                            ask.compare(ask.size() - key.size(), key.size(), key) == 0)
                    << a.url;
                out.push_back(ask.substr(0, ask.find('?')));
            }
        }
        // Without this, a second visit to the same address would find the old probe and end at
        // once.
        asked_.clear();
        return out;
    }

    Site site_;
    std::shared_ptr<shell::Window> window_;
    std::vector<Asked> asked_;
};

using Reports = std::vector<std::string>;

TEST_F(SiteScripts, TheReporterReadsThePalette) {
    // The reports are compared in order and in full, so a repeated one fails the case. /clear
    // expects none, as neither its root nor its body has a colour to judge by.
    const std::vector<std::pair<std::string, Reports>> cases{
        {"/dark", {"theme/dark"}},   {"/light", {"theme/light"}},
        {"/scheme", {"theme/dark"}}, {"/both", {"theme/dark"}},
        {"/root", {"theme/light"}},  {"/clear", {}},
        {"/faint", {"theme/dark"}},  {"/switch", {"theme/dark", "theme/light"}},
    };
    for (const auto& [path, reports] : cases) {
        EXPECT_EQ(visit(site_.origin() + path), reports) << path;
    }
}

TEST_F(SiteScripts, TheWatcherReportsOneSignOutPerPage) {
    // The page asks for the sign-out path four times, by fetch and by XMLHttpRequest, with
    // absolute and relative addresses, and still one report is expected.
    EXPECT_EQ(visit(site_.origin() + "/sign-out"), (Reports{"signed-out"}));
    EXPECT_EQ(visit(site_.origin() + "/other-sign-out"), Reports{}) << "another origin's or another path's";
    EXPECT_EQ(visit(site_.origin() + "/frame"), Reports{}) << "nothing from a subframe";
}

// What a document's theme is as the site keeps it: "<data-theme>/<stored>", "none" for either unset.
constexpr const char* STORED_THEME = "location.href = 'orvane-desktop://window/stored/' + "
                                     "(document.documentElement.getAttribute('data-theme') "
                                     "|| 'none') + '/' + (localStorage.getItem('theme') || 'none')";

// Neither the theme written into every document of the view nor the one forced when the setting changes
// touches a page of another origin, another port of the site's host included.
TEST_F(SiteScripts, TheThemeScriptsLeaveOtherOriginsAlone) {
    // The same host on another port: the port is part of an origin, so sharing the host does not
    // make this the site.
    Site other_port;
    // Loads the address, runs the forced script if there is one, and gives what the document then
    // holds. The script sent to the page first tests readyState and location, so the earlier
    // document, which may still be in place while the new one loads, does not answer for it. An
    // empty forced script becomes 0, which keeps the comma expression valid.
    auto stored = [&](const std::string& url, const std::string& forced) {
        EXPECT_TRUE(window_->navigate("webapp-site", url));
        const auto probed = [&] {
            return std::find_if(asked_.begin(), asked_.end(), [&](const Asked& a) {
                return a.document == url && a.url.rfind("orvane-desktop://window/stored/", 0) == 0;
            });
        };
        // Asked until the document is there to answer; the forced script goes first, in the same document.
        EXPECT_TRUE(spin_until([&] {
            if (probed() != asked_.end()) {
                return true;
            }
            (void)window_->eval("document.readyState === 'complete' && location.href === '" + url + "' && (" +
                                    (forced.empty() ? "0" : "(() => { " + forced + " })()") + ", " +
                                    STORED_THEME + ");",
                                "webapp-site");
            test::spin_for(100ms);
            return false;
        })) << url;
        const auto it = probed();
        const std::string got = it == asked_.end()
                                    ? std::string()
                                    : it->url.substr(std::string("orvane-desktop://window/stored/").size());
        // Only now, as `it` points into asked_; the text has been copied out. Left in place, the
        // answer would be taken for that of the next call with the same address.
        asked_.clear();
        return got;
    };
    // Made for the site's origin and then run unchanged in the foreign pages too, so the script
    // itself has to tell where it is. The light theme appears in the site under the name
    // "emerald".
    const std::string forced = webapp::site_theme_script(dictation::Theme::Light, true, site_.origin());
    // Written before the document has a root, the seeded theme reaches the site's storage only.
    EXPECT_EQ(stored(site_.origin() + "/plain", ""), "none/dark") << "the site itself";
    // Each foreign page is loaded twice: first with the view's own script alone, then with the
    // forced one on top, so a failure shows which of them crossed over.
    for (const std::string& elsewhere : {site_.other() + "/plain", other_port.origin() + "/plain"}) {
        EXPECT_EQ(stored(elsewhere, ""), "none/none") << elsewhere;
        EXPECT_EQ(stored(elsewhere, forced), "none/none") << elsewhere;
    }
    // This document is complete when the script runs, so the attribute on its root is set along
    // with the storage, unlike with the seeded theme.
    EXPECT_EQ(stored(site_.origin() + "/plain", forced), "emerald/emerald") << "forced in the site";
}

TEST_F(SiteScripts, PagesOfAnotherOriginReportNothing) {
    // Under the site's own name these pages report a sign-out and a dark theme, so the origin
    // alone makes the difference. visit() still ends, because the probe comes from the page and
    // not from the injected script.
    EXPECT_EQ(visit(site_.other() + "/sign-out"), Reports{});
    EXPECT_EQ(visit(site_.other() + "/dark"), Reports{});
}

} // namespace

int main(int argc, char** argv) {
    shell::Context context;
    context.content_security_policy = "default-src 'self'";
    // The last argument puts an AppState into the app, which SetUp() reads when it builds the site
    // script.
    return test::run_qt_tests(
        argc, argv, std::move(context), shell::qt::Handlers{}, app,
        [](shell::qt::QtApp& qt_app) { qt_app.manage(std::make_shared<dictation::AppState>()); });
}
