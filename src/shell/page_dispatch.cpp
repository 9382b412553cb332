/*
 * Has the bridge decide a page's call and then acts on the one outcome it returns. Each branch
 * answers through the responder, apart from a command its handler takes: that Invoke carries the
 * responder along.
 */
#include "shell/page_dispatch.hpp"

#include <fmt/format.h>

namespace shell {

void dispatch_page_call(PageBridge& bridge,
                        const PageCall& call,
                        bool ours,
                        const PageCallSite& site,
                        std::shared_ptr<Responder> responder) {
    auto outcome = bridge.call(call, ours, [&](std::string_view operation) {
        return is_granted(site.grants, operation, site.window, site.view);
    });
    if (auto* reject = std::get_if<PageBridge::Reject>(&outcome)) {
        responder->reject(reject->text);
    } else if (auto* resolve = std::get_if<PageBridge::Resolve>(&outcome)) {
        responder->resolve(std::move(resolve->json));
        // The answer is handed over before on_listen runs, so the callback starts from a
        // registration already reported to the page.
        if (resolve->listened && site.on_listen) {
            site.on_listen(*resolve->listened);
        }
    } else if (auto* operation = std::get_if<PageBridge::WindowOperation>(&outcome)) {
        if (site.window_operation) {
            site.window_operation(*operation);
        }
        responder->resolve("null");
    } else {
        auto& command = std::get<PageBridge::Command>(outcome);
        // The body is moved but the name is copied, because the rejection below still needs it.
        Invoke invoke{site.app, command.name, std::move(command.body), site.window, site.view, responder};
        if (!site.invoke || !site.invoke(invoke)) {
            responder->reject(fmt::format("Command {} not found", command.name));
        }
    }
}

} // namespace shell
