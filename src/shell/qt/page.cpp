#include "shell/qt/page.hpp"

#include "base/log.hpp"
#include "shell/local_origin.hpp"

namespace shell::qt {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

} // namespace

Page::Page(QWebEngineProfile* profile,
           std::function<bool(const NavigationRequest&)> on_navigation,
           bool all_frames,
           QObject* parent)
    : QWebEnginePage(profile, parent), on_navigation_(std::move(on_navigation)), all_frames_(all_frames) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (!is_main_frame && !all_frames_) {
        return true;
    }
    // The document that asks is the one the view shows until the new one commits. Only the program's
    // own loads are "typed"; a page going back or being redirected is not. The scheme handler cannot tell
    // those apart from the program's loads: they carry no initiator.
    NavigationRequest request{url.toString(QUrl::FullyEncoded).toStdString(),
                              this->url().toString(QUrl::FullyEncoded).toStdString(), is_main_frame,
                              type == NavigationTypeRedirect, type == NavigationTypeTyped};
    return judge_navigation(request, on_navigation_, all_frames_);
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel,
                                    const QString& message,
                                    int line,
                                    const QString& source) {
    log()->debug("console {}:{}: {}", source.toStdString(), line, message.toStdString());
}

} // namespace shell::qt
