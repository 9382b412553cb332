#pragma once

#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/page_bridge.hpp"

#include <functional>
#include <memory>
#include <string>

namespace shell {

// Where one page call came from, and what the view that received it can carry out.
struct PageCallSite {
    App& app;
    const std::vector<Grant>& grants;
    const InvokeHandler& invoke;
    std::string window; // label of the window that holds the view
    std::string view;   // label of the view
    // The view's ViewSpec::on_listen, if any.
    const std::function<void(const std::string& event)>& on_listen;
    // Carries out a window operation of the framework on the view's window.
    std::function<void(PageBridge::WindowOperation operation)> window_operation;
};

// Decides one call with the view's bridge (`ours`: the view shows a page of ours now) and carries the
// decision out: a rejection, a listener's registration, a window operation (answered null), or the
// command handler, which rejects an unknown name with "Command {} not found". The responder answers the
// calling document. Main thread.
void dispatch_page_call(PageBridge& bridge,
                        const PageCall& call,
                        bool ours,
                        const PageCallSite& site,
                        std::shared_ptr<Responder> responder);

} // namespace shell
