#pragma once

#include "shell/app.hpp"

#include <QtWebEngineCore/QWebEnginePage>

#include <functional>

namespace shell::qt {

// The page of one view: the shell's navigation check of the top frame, then the view's own (of every
// frame, where the view asks for it); and the page's console routed to the program's log.
class Page final : public QWebEnginePage {
  public:
    Page(QWebEngineProfile* profile,
         std::function<bool(const NavigationRequest&)> on_navigation,
         bool all_frames,
         QObject* parent);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                  const QString& message,
                                  int line,
                                  const QString& source) override;

  private:
    std::function<bool(const NavigationRequest&)> on_navigation_;
    bool all_frames_ = false; // the handler judges the frames' navigations too
};

} // namespace shell::qt
