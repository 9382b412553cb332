#pragma once

#include "shell/context.hpp"

#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>

#include <memory>

namespace shell::qt {

// Serves the embedded assets at our local origin; every page goes out with the content security policy
// and the channel secret, which only our own documents thus hold.
class SchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    SchemeHandler(std::shared_ptr<const AssetTable> assets,
                  std::string policy,
                  std::string channel_secret,
                  QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), assets_(std::move(assets)), policy_(std::move(policy)),
          channel_secret_(std::move(channel_secret)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    std::shared_ptr<const AssetTable> assets_;
    std::string policy_;
    std::string channel_secret_;
};

// The scheme pages navigate to when they ask the native side for something. The views' navigation check
// sees those navigations only when the scheme has a handler; this one refuses every load, so a request
// that a view lets through shows nothing.
class RequestSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace shell::qt
