#pragma once

#include "base/error.hpp"
#include "shell/app.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The web view as the Windows layer uses it: the few calls and events of the engine (WebView2) that the
// layer needs, over std types. One adapter file implements it on WebView2 (webview2.cpp); tests put a
// stand-in of their own in its place. Everything here runs on the main (UI) thread, and every event is
// raised there.
namespace shell::win {

// A rectangle in the parent window's client area, in physical pixels.
struct ViewBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ViewBounds&) const = default;
};

// A navigation about to start, of the main frame or of a frame inside the page.
struct NavigationStart {
    std::string url;
    bool main_frame = true;
    bool redirect = false;       // the server's redirect of a navigation under way
    bool user_initiated = false; // the engine counts a gesture of the user (and the program's own loads)
    bool history{};              // going back, forward or reloading
    std::string referrer{};      // the request's Referer header, when it has one
};

// A new window the page asks for.
struct NewWindowAsk {
    std::string url;
    bool user_initiated = false;
    std::string opener; // the address of the frame that asked, when the engine tells it; else empty
};

// A permission the page asks for; `permission` is empty for a kind the program has no name for.
struct PermissionAsk {
    std::string origin; // the address of the document that asked
    std::optional<SitePermission> permission;
    bool user_initiated = false;
};

// A download the page starts. `path` is where the engine would save it; the handler's answer is where to
// save it instead, or nothing to cancel it.
struct DownloadAsk {
    std::string url;
    std::string path;
};

// A request of the page for an address of one of the schemes the engine was told to pass to us.
struct ResourceAsk {
    std::string url;
    std::string referrer; // the Referer header, when the request has one
};

struct ResourceAnswer {
    int status = 200; // 200, 403 or 404
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // beside the content type
};

// A message a document of the view posted (window.chrome.webview.postMessage).
struct WebMessage {
    std::string source; // the address of the document that posted it
    std::string json;   // the message as JSON text
};

// The handlers of one view's events; each may be empty.
struct WebViewEvents {
    // True lets the navigation go on.
    std::function<bool(const NavigationStart&)> navigation_starting;
    // The engine's own new window is never opened, whatever the handler does.
    std::function<void(const NewWindowAsk&)> new_window;
    // `answer` is called once, on the main thread, later or at once. Without a handler: refused.
    std::function<void(const PermissionAsk&, std::function<void(bool allowed)> answer)> permission;
    // Where to save the download, or nothing to cancel it. Without a handler: cancelled.
    std::function<std::optional<std::string>(const DownloadAsk&)> download_starting;
    // How a download the handler placed ended: saved at `path`, or not, with the engine's reason.
    std::function<void(const std::string& path, bool saved, const std::string& reason)> download_ended;
    // The answer to a request of our schemes. Without a handler: 404.
    std::function<ResourceAnswer(const ResourceAsk&)> resource;
    std::function<void(const WebMessage&)> message;
    // The view's engine process went away or failed; the text says which.
    std::function<void(const std::string& what)> process_failed;
};

// How a view is made.
struct WebViewOptions {
    std::uintptr_t parent = 0; // the HWND of the window that holds it
    std::string profile;       // the engine profile whose browsing data it uses
    bool transparent = false;  // no background of its own
    ViewBounds bounds;
    bool accept_drops = true; // a dropped link or file navigates it
    bool web_messages = true; // its documents may post messages (WebViewEvents::message)
};

// One web view. Calls made before the view is ready are not possible: a view exists only once made.
class WebView {
  public:
    virtual ~WebView() = default;
    WebView() = default;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    virtual base::Result<void> navigate(const std::string& url) = 0;
    // The address of the document the view shows (empty before the first).
    virtual std::string url() const = 0;
    // Runs before the scripts of every document the view loads (of every frame: the engine does not
    // tell frames apart; the caller guards the top frame itself).
    virtual base::Result<void> add_init_script(const std::string& source) = 0;
    // Posts the JSON text to the top document, whose window.chrome.webview gets it as a "message" event.
    virtual base::Result<void> post_message(const std::string& json) = 0;
    // Evaluates the script in the top document; its result is not awaited.
    virtual base::Result<void> eval(const std::string& script) = 0;
    virtual base::Result<void> set_bounds(ViewBounds bounds) = 0;
    virtual base::Result<void> set_visible(bool visible) = 0;
    virtual base::Result<void> set_background(Rgba colour) = 0;
    virtual base::Result<void> focus() = 0;
    // Clears every kind of browsing data of the view's profile.
    virtual base::Result<void> clear_browsing_data() = 0;
    // Releases the engine's view; nothing is raised after it.
    virtual void close() = 0;
};

// What makes the views: the engine's environment, one for the process.
class WebViewEngine {
  public:
    virtual ~WebViewEngine() = default;
    WebViewEngine() = default;
    WebViewEngine(const WebViewEngine&) = delete;
    WebViewEngine& operator=(const WebViewEngine&) = delete;

    // Starts making a view; `done` is called once, on the main thread, with the view or why it could
    // not be made. The events go to `events` from then on.
    virtual void create(WebViewOptions options,
                        WebViewEvents events,
                        std::function<void(base::Result<std::unique_ptr<WebView>>)> done) = 0;
    // The engine's version, for the log.
    virtual std::string version() const = 0;
};

// The schemes of ours the engine hands to `WebViewEvents::resource`, with what each is: the local
// origin the pages are served from, and the scheme pages navigate to when they ask for something.
struct SchemeRegistration {
    std::string scheme;
    bool secure = false;    // a secure context, like https
    bool authority = false; // addresses have a host ("scheme://host/path")
};

// The program's engine, on WebView2 (webview2.cpp): its loader DLL beside the program, the runtime
// installed on the system, one environment whose browsing data lives in `data_folder` with our schemes
// registered. Fails when the loader or the runtime is missing, naming what is missing and where it comes
// from. Main thread, which must be a single-threaded COM apartment running a message loop. A test build
// of the program links a stand-in engine of its own in the adapter's place.
base::Result<std::unique_ptr<WebViewEngine>> make_engine(const std::string& data_folder,
                                                         std::vector<SchemeRegistration> schemes);

} // namespace shell::win
