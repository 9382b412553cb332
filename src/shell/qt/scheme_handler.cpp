/*
 * Answers the web engine's requests for custom schemes. The asset handler passes the address and
 * its initiator to serve_asset and turns the resulting status into a failed job or a reply with a
 * body; the other handler denies every job.
 */
#include "shell/qt/scheme_handler.hpp"

#include "shell/asset_serving.hpp"

#include <QtCore/QBuffer>
#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>

namespace shell::qt {

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl initiator = job->initiator();
    AssetResponse response = serve_asset(
        assets_.get(), policy_, channel_secret_, job->requestUrl().toString(QUrl::FullyEncoded).toStdString(),
        initiator.isEmpty() ? std::string() : initiator.toString(QUrl::FullyEncoded).toStdString());
    switch (response.status) {
    case AssetResponse::Status::Refused:
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    case AssetResponse::Status::NotFound:
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    case AssetResponse::Status::Ok:
        break;
    }
    // The engine takes no response headers from a custom scheme here: the policy travels in the page.
    auto* buffer = new QBuffer(job);
    // The engine reads the body after this function has returned, so the buffer holds its own copy
    // of the bytes; as a child of the job, it is deleted with it.
    buffer->setData(QByteArray(response.body.data(), static_cast<qsizetype>(response.body.size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(response.content_type), buffer);
}

void RequestSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
}

} // namespace shell::qt
