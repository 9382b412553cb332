#include "shell/embedded_assets.hpp"

#include <QtCore/QtGlobal>

// The resources come from a static library, so they must be registered by hand.
static void init_web_resources() { Q_INIT_RESOURCE(orvane_web); }

namespace shell {

std::shared_ptr<const AssetTable> embedded_assets() {
    init_web_resources();
    return resource_assets(":/orvane-web");
}

} // namespace shell
