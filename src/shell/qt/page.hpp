#pragma once

#include "shell/app.hpp"
#include "shell/request_facts.hpp"

#include <QtWebEngineCore/QWebEnginePage>

#include <functional>
#include <optional>

class QWebEngineUrlRequestInfo;

namespace shell::qt {

// The page of one view: the shell's navigation check of the top frame, then the view's own (of every
// frame, where the view asks for it); and the page's console routed to the program's log.
//
// A foreign page's main-frame navigation to a web address is judged once its request shows who started
// it: Qt WebEngine 6.4 names the initiator only to a request interceptor, which runs after
// acceptNavigationRequest and before anything is sent. A refused one is redirected to REFUSED_URL, which
// the page then cancels, so the view keeps its document. A navigation that a service worker of the site
// answers itself sends no request of the page's: it is never judged, and goes on.
class Page final : public QWebEnginePage {
  public:
    Page(QWebEngineProfile* profile,
         std::function<bool(const NavigationRequest&)> on_navigation,
         bool foreign,
         QObject* parent);

    // Foreign pages: what the page's requests told of the one that fetched `url` (a download's address),
    // the newest first; nothing when none of its recent requests did.
    std::optional<NavigationRequest> request_facts(const QUrl& url) const;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                  const QString& message,
                                  int line,
                                  const QString& source) override;

  private:
    class Watch;
    void requested(QWebEngineUrlRequestInfo& info);

    std::function<bool(const NavigationRequest&)> on_navigation_;
    bool foreign_ = false; // the handler judges the frames' navigations too
    // The main-frame navigation accepted until its request names who started it.
    std::optional<NavigationRequest> pending_;
    RecentRequests recent_; // the page's latest document requests
};

} // namespace shell::qt
