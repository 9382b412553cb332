#pragma once

#include "shell/app.hpp"

class QWebEnginePage;
class QWebEngineProfile;

// What a foreign view's page may do beyond its navigations, which its navigation handler judges in every
// frame: new windows, downloads and permission requests go to the view's handlers. Main thread.
namespace shell::qt {

void attach_site_policy(QWebEnginePage* page, const ViewSpec& plan);

// Saves the downloads of the profile's pages to the user's download folder, each under a name of its
// own there, and tells the page's view how each ended; a page without a site policy downloads nothing.
void watch_downloads(QWebEngineProfile* profile);

} // namespace shell::qt
