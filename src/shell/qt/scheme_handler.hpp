#pragma once

#include "shell/context.hpp"

#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>

#include <memory>

namespace shell::qt {

// Serves the embedded assets at our local origin; every page goes out with the content security policy.
class SchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    SchemeHandler(std::shared_ptr<const AssetTable> assets, std::string policy, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), assets_(std::move(assets)), policy_(std::move(policy)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    std::shared_ptr<const AssetTable> assets_;
    std::string policy_;
};

} // namespace shell::qt
