#pragma once

#include <QtCore/QString>

namespace shell::qt {

// The page interface every document gets before its own scripts: qwebchannel.js, the
// channel over it and the interface, in one function.
const QString& page_interface_source();

} // namespace shell::qt
