#include "shell/qt/scheme_handler.hpp"

#include "base/log.hpp"
#include "shell/local_origin.hpp"

#include <QtCore/QBuffer>
#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>

namespace shell::qt {

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Only the program itself (no initiator) and our own pages may load our pages and files: a page of
    // another origin that navigated its view here would otherwise be replaced by a page that holds the
    // command table, with its own calls still on their way.
    const QUrl initiator = job->initiator();
    if (!initiator.isEmpty() && !is_local_url(initiator.toString(QUrl::FullyEncoded).toStdString())) {
        base::log::logger("orvane_shell")
            ->warn("refused `{}` to a page of {}", url.toString().toStdString(),
                   initiator.toString().toStdString());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    std::optional<std::string> key;
    if (assets_ && url.host().toStdString() == LOCAL_HOST) {
        key = resolve_asset_key(*assets_, url.path(QUrl::FullyEncoded).toStdString());
    }
    std::optional<std::string> bytes = key ? assets_->get(*key) : std::nullopt;
    if (!bytes) {
        base::log::logger("orvane_shell")->error("no asset for `{}`", url.toString().toStdString());
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const std::string type = content_type_of(*key);
    if (type == "text/html") {
        // The engine takes no response headers from a custom scheme here, so the policy travels as the
        // first element of the page's head, ahead of every script.
        *bytes =
            with_policy_meta(*bytes, page_policy(policy_, assets_->script_sources(*key)), channel_secret_);
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(type), buffer);
}

void RequestSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
}

} // namespace shell::qt
