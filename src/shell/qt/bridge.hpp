#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>

namespace shell::qt {

// The object a page reaches over its web channel. A page calls `call`; answers and events go back as
// signals whose arguments are data, never script source. Lives on the main thread.
class Bridge final : public QObject {
    Q_OBJECT

  public:
    using CallHandler = std::function<void(const QString& secret,
                                           const QString& doc,
                                           int id,
                                           const QString& command,
                                           const QString& kind,
                                           const QString& body)>;

    explicit Bridge(CallHandler handler, QObject* parent = nullptr)
        : QObject(parent), handler_(std::move(handler)) {}

  public Q_SLOTS:
    // `secret` is the channel secret the calling document read from its page, `doc` names the document,
    // `kind` is "json" or "bytes" (the body then being base64).
    void call(const QString& secret,
              const QString& doc,
              int id,
              const QString& command,
              const QString& kind,
              const QString& body) {
        handler_(secret, doc, id, command, kind, body);
    }

  Q_SIGNALS:
    void answered(const QString& doc, int id, bool ok, const QString& json);
    void delivered(const QString& doc, const QString& event, const QString& ids, const QString& payload);

  private:
    CallHandler handler_;
};

} // namespace shell::qt
