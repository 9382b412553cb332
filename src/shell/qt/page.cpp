#include "shell/qt/page.hpp"

#include "base/log.hpp"
#include "shell/local_origin.hpp"
#include "shell/request_facts.hpp"

#include <QtWebEngineCore/QWebEngineUrlRequestInfo>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>

namespace shell::qt {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

// Where a refused navigation is sent instead, within the engine: the request scheme, which no network
// serves and whose navigations the page cancels.
const QUrl REFUSED_URL(QStringLiteral("orvane-desktop://refused/"));

std::string text(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

bool web_address(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// "scheme://host:port" of an origin the engine gives as an address ("http://host:port/").
std::string origin_text(const QUrl& origin) {
    return text(
        origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo));
}

} // namespace

// Tells the page of each of its requests, on the main thread (Qt 6 calls interceptors there).
class Page::Watch final : public QWebEngineUrlRequestInterceptor {
  public:
    explicit Watch(Page* page) : QWebEngineUrlRequestInterceptor(page), page_(page) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override { page_->requested(info); }

  private:
    Page* page_;
};

Page::Page(QWebEngineProfile* profile,
           std::function<bool(const NavigationRequest&)> on_navigation,
           bool foreign,
           QObject* parent)
    : QWebEnginePage(profile, parent), on_navigation_(std::move(on_navigation)), foreign_(foreign) {
    if (foreign_) {
        setUrlRequestInterceptor(new Watch(this));
    }
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (!is_main_frame && !foreign_) {
        return true;
    }
    const bool redirect = type == NavigationTypeRedirect;
    if (is_main_frame && redirect && url == REFUSED_URL) {
        return false; // a navigation this page refused at its request
    }
    // The document that asks is the one the view shows until the new one commits.
    NavigationRequest request;
    request.url = text(url);
    request.document = text(this->url());
    request.main_frame = is_main_frame;
    request.redirect = redirect;
    request.by_program = type == NavigationTypeTyped;
    request.history = type == NavigationTypeBackForward || type == NavigationTypeReload;
    if (!request.by_program && !redirect && !request.history) {
        request.initiator = blob_origin(text(url));
    }
    // A new navigation of the main frame replaces the one before it.
    if (is_main_frame && !redirect) {
        pending_.reset();
    }
    // Only the program's own loads are "typed"; a page going back or being redirected is not. The
    // scheme handler cannot tell those apart from the program's loads: they carry no initiator.
    const bool judged_later = foreign_ && on_navigation_ && is_main_frame && !request.by_program &&
                              !redirect && !request.history && web_address(url);
    if (!judged_later) {
        return judge_navigation(request, on_navigation_, foreign_);
    }
    // Let through here, and judged once its request names who started it (requested()).
    return judge_navigation(
        request,
        [this](const NavigationRequest& asked) {
            pending_ = asked;
            return true;
        },
        foreign_);
}

void Page::requested(QWebEngineUrlRequestInfo& info) {
    const auto resource = info.resourceType();
    if (resource != QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
        resource != QWebEngineUrlRequestInfo::ResourceTypeSubFrame) {
        return;
    }
    const auto kind = info.navigationType();
    NavigationRequest facts;
    facts.url = text(info.requestUrl());
    facts.document = text(this->url());
    facts.main_frame = resource == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    facts.by_program = kind == QWebEngineUrlRequestInfo::NavigationTypeTyped;
    facts.redirect = kind == QWebEngineUrlRequestInfo::NavigationTypeRedirect;
    facts.history = kind == QWebEngineUrlRequestInfo::NavigationTypeBackForward ||
                    kind == QWebEngineUrlRequestInfo::NavigationTypeReload;
    // A document's request without a named initiator has an opaque one ("null"); no request of the
    // program's or the history's has one at all.
    const bool by_document = !facts.by_program && !facts.history;
    facts.initiator = info.initiator().isEmpty() ? (by_document ? std::string("null") : std::string())
                                                 : origin_text(info.initiator());
    recent_.add(facts);

    const QUrl key = info.requestUrl().adjusted(QUrl::RemoveFragment);
    if (!facts.main_frame || !pending_ || !by_document ||
        QUrl(QString::fromStdString(pending_->url)).adjusted(QUrl::RemoveFragment) != key) {
        return;
    }
    NavigationRequest request = std::move(*pending_);
    pending_.reset();
    request.initiator = facts.initiator;
    if (on_navigation_ && !on_navigation_(request)) {
        info.redirect(REFUSED_URL);
    }
}

std::optional<NavigationRequest> Page::request_facts(const QUrl& url) const {
    auto facts = recent_.facts_of(text(url));
    if (facts && facts->document.empty()) {
        facts->document = text(this->url());
    }
    return facts;
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel,
                                    const QString& message,
                                    int line,
                                    const QString& source) {
    log()->debug("console {}:{}: {}", source.toStdString(), line, message.toStdString());
}

} // namespace shell::qt
