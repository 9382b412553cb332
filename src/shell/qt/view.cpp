/*
 * Hosts one web page in a widget and carries calls and events between the page and the native
 * side. The constructor puts scripts and channel in place before it sets the first URL. A page's
 * call arrives through the Bridge in on_call(), which judges whether the page is local and passes
 * it to dispatch_page_call() with a responder; the answer returns as the bridge's `answered`
 * signal, and deliver() pushes events through `delivered`. Foreign views have no bridge, so
 * neither path exists for them. After release() the methods find null pointers and leave the
 * toolkit alone.
 */
#include "shell/qt/view.hpp"

#include "shell/invoke.hpp"
#include "shell/local_origin.hpp"
#include "shell/page_dispatch.hpp"
#include "shell/qt/bridge.hpp"
#include "shell/qt/page.hpp"
#include "shell/qt/page_script.hpp"
#include "shell/qt/qt_app.hpp"
#include "shell/qt/site_policy.hpp"
#include "shell/qt/window.hpp"

#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineWidgets/QWebEngineView>

#include <algorithm>
#include <cmath>

namespace shell::qt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// DocumentCreation runs the script before the page's own scripts, and MainWorld lets them see what
// it defines. Subframes do not get it.
QWebEngineScript make_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

View::View(QtApp& app, QtWindow& window, const ViewSpec& plan, QWidget* parent)
    : app_(app), window_(window), label_(plan.label.empty() ? window.label() : plan.label),
      page_bridge_(app.channel_secret()), on_listen_(plan.on_listen) {
    view_ = new QWebEngineView(parent);
    page_ = new Page(app.profile_for(plan), plan.on_navigation, plan.foreign, view_);
    app.track_page(page_);
    if (plan.foreign) {
        attach_site_policy(page_, plan);
    }
    page_->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, plan.accept_drops);

    // A foreign page gets no page interface and no channel: nothing it runs can reach the native side.
    if (!plan.foreign) {
        page_->scripts().insert(
            make_script(QStringLiteral("orvane-page-interface"), page_interface_source()));
    }
    // Foreign pages get these scripts too; what they lack is the interface script above. The index
    // keeps the names apart: orvane-init-0, orvane-init-1 and so on.
    for (std::size_t i = 0; i < plan.init_scripts.size(); ++i) {
        page_->scripts().insert(make_script(QStringLiteral("orvane-init-%1").arg(i),
                                            QString::fromStdString(plan.init_scripts[i])));
    }

    if (!plan.foreign) {
        // A child of the page, so the channel goes when the page does.
        auto* channel = new QWebChannel(page_);
        bridge_ = new Bridge(
            [this](const QString& secret, const QString& doc, int id, const QString& command,
                   const QString& kind, const QString& body) {
                on_call({doc.toStdString(), id, command.toStdString(), kind.toStdString(), body.toStdString(),
                         secret.toStdString()});
            },
            channel);
        channel->registerObject(QStringLiteral("orvane"), bridge_);
        page_->setWebChannel(channel);
    }

    if (plan.transparent) {
        page_->setBackgroundColor(Qt::transparent);
    }
    view_->setPage(page_);
    // A view with a given size keeps it, as layout() skips fixed bounds. Without one, the view
    // stretches from its position to the window's far edges.
    if (plan.size) {
        fixed_bounds_ = true;
        view_->setGeometry(static_cast<int>(plan.position.x), static_cast<int>(plan.position.y),
                           static_cast<int>(plan.size->width), static_cast<int>(plan.size->height));
    }
    position_ = plan.position;
    // Comes last, because navigation starts here and the first document must already find its
    // scripts and channel.
    view_->setUrl(QUrl(QString::fromStdString(page_url(plan.url))));
}

View::~View() { release(); }

void View::release() {
    // The pointer is null after the first deletion, so the destructor may follow an earlier
    // release().
    if (view_) {
        delete view_.data();
    }
}

std::string View::url() const {
    return page_ ? page_->url().toString(QUrl::FullyEncoded).toStdString() : std::string();
}

bool View::is_local() const { return page_ && is_local_url(url()); }

void View::deliver(const std::string& event, const std::string& payload_json) {
    if (!bridge_) {
        return;
    }
    // Locality is judged at this moment, so a view that has since navigated away from our pages
    // gets nothing. The document's id travels along with the listener ids, which belong to that
    // document.
    if (auto ids = page_bridge_.listeners(event, is_local())) {
        Q_EMIT bridge_->delivered(qs(page_bridge_.document()), qs(event), qs(*ids), qs(payload_json));
    }
}

void View::load(const std::string& url) {
    if (view_) {
        view_->setUrl(QUrl(QString::fromStdString(page_url(url))));
    }
}

void View::show(bool focus) {
    if (view_) {
        view_->show();
        if (focus) {
            view_->setFocus();
        }
    }
}

// The script's result is dropped; the call returns before the script has run.
void View::eval(const std::string& script) {
    if (page_) {
        page_->runJavaScript(QString::fromStdString(script));
    }
}

// From here on the view no longer follows the window's size. Fractions are rounded, so a width of
// 300.5 becomes 301.
void View::set_bounds(LogicalPosition position, LogicalSize size) {
    fixed_bounds_ = true;
    position_ = position;
    if (view_) {
        view_->setGeometry(
            static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)),
            static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    }
}

void View::layout(const QSize& window_size) {
    if (fixed_bounds_ || !view_) {
        return;
    }
    const int x = static_cast<int>(position_.x);
    const int y = static_cast<int>(position_.y);
    // The view fills what lies right of and below its position: at (0, 40) in an 800 by 600 window
    // it gets 800 by 560. A position beyond the edge gives 0, not a negative size.
    view_->setGeometry(x, y, std::max(0, window_size.width() - x), std::max(0, window_size.height() - y));
}

void View::clear_browsing_data() {
    if (!page_) {
        return;
    }
    // Cookies, cache and visited links belong to the profile, so other pages that use the same
    // profile lose theirs too.
    QWebEngineProfile* profile = page_->profile();
    profile->cookieStore()->deleteAllCookies();
    profile->clearHttpCache();
    profile->clearAllVisitedLinks();
    // The toolkit offers no call for web storage; clear what the current document's origin holds.
    page_->runJavaScript(
        QStringLiteral("try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}"));
}

void View::on_call(PageCall call) {
    // Judged once on arrival and used both for the dispatch and, as `accepted`, for the later
    // answer.
    const bool ours = is_local();
    const std::string& window = window_.label();
    QPointer<Bridge> bridge = bridge_;
    QPointer<QWebEnginePage> page = page_;
    QtApp* app = &app_;
    const QString qdoc = qs(call.document);
    const int id = call.id;
    // The answer may come late and from another thread, so the responder holds QPointers instead
    // of `this`: if the page or bridge has gone by then, the answer is dropped. For a call from a
    // page that was not ours, the second locality check is skipped, so its answer can still be
    // sent.
    auto responder = std::make_shared<Responder>(
        [app, bridge, page, qdoc, id, accepted = ours](bool ok, std::string json) {
            auto send = [bridge, page, qdoc, id, ok, accepted, json = std::move(json)] {
                // The answer of an accepted call reaches the page only while it is still ours.
                if (!bridge || !page ||
                    (accepted && !is_local_url(page->url().toString(QUrl::FullyEncoded).toStdString()))) {
                    return;
                }
                Q_EMIT bridge->answered(qdoc, id, ok, qs(json));
            };
            if (app->is_main_thread()) {
                send();
            } else {
                // The bridge and page are touched on the main thread only, so an answer from
                // elsewhere is posted there.
                app->post_main(std::move(send));
            }
        });

    const PageCallSite site{app_,
                            app_.context().grants,
                            app_.handlers().invoke,
                            window,
                            label_,
                            on_listen_,
                            [this](PageBridge::WindowOperation operation) {
                                if (operation == PageBridge::WindowOperation::StartDragging) {
                                    window_.start_dragging();
                                } else {
                                    window_.toggle_maximize();
                                }
                            }};
    dispatch_page_call(page_bridge_, call, ours, site, std::move(responder));
}

} // namespace shell::qt
