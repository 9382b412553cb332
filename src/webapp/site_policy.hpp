#pragma once

#include "shell/app.hpp"
#include "state/engine.hpp"

#include <functional>
#include <string>
#include <string_view>

// What the site in the web-application window may do beyond its own pages: the addresses it hands to
// the desktop, the new windows it opens, its downloads and its permission requests.
namespace webapp {

// A new secret for one window's site reports: 128 random bits as hex digits.
std::string make_report_key();

// Whether the address (of any scheme) is one the site's view, or a frame in it, may load. Web pages only:
// every other scheme is refused, mailto: and tel: handed to the desktop's handler first.
bool site_may_load(dictation::Engine& engine, const std::string& url, bool main_frame);

// A new window the site asks for, when the user's click or key asked for it (others are dropped): a page
// of the site opens in the site's view when a document of the site asked for it (else it is dropped), a
// web page of another origin in the system browser, mailto: and tel: in the desktop's handler; anything
// else is dropped. Main thread.
void site_new_window(dictation::Engine& engine,
                     const std::string& site_origin,
                     const shell::NewWindowRequest& request);

// Whether a download the site's view starts may go ahead: the program's own load, one the user's click
// or key asked for, or one a document of `site_origin` started; any other (a frame of another origin,
// one whose initiator the engine did not name) is refused and logged. Main thread.
bool site_may_download(const std::string& site_origin, const shell::NavigationRequest& request);

// Tells the strip where a download went. Main thread.
void site_download_ended(shell::App& app, const shell::DownloadEnd& end);

// A permission request: for the site's own origin the user is asked once and the answer kept until the
// site's data is cleared; every other origin is refused. The question is asked, and a kept answer used,
// only while the window is shown and active (or a question of ours took that from it); else the request
// is refused, and nothing is kept. Each answer given, new or kept, is logged. Main thread.
void site_permission(dictation::Engine& engine,
                     const std::string& site_origin,
                     const std::string& origin,
                     shell::SitePermission permission,
                     std::function<void(bool)> answer);

// Forgets the answers given (at sign-out).
void forget_permissions(shell::App& app);

} // namespace webapp
