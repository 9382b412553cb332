/*
 * Joins the channel library, the transport and the page interface into one script text, wrapped in
 * a function that keeps their declarations out of the page's global scope.
 */
#include "shell/qt/page_script.hpp"

#include "shell/page_interface.hpp"

#include <QtCore/QFile>

namespace shell::qt {

namespace {

QString read_resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

const QString& page_interface_source() {
    // Built on the first call and then reused. The order counts: each part builds on the one
    // before.
    static const QString source =
        QStringLiteral("(function () {\n") + read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
        QStringLiteral("\n") + read_resource(QStringLiteral(":/orvane-shell/page_transport.js")) +
        QStringLiteral("\n") +
        QString::fromUtf8(page_interface_script().data(),
                          static_cast<qsizetype>(page_interface_script().size())) +
        QStringLiteral("\n})();\n");
    return source;
}

} // namespace shell::qt
