#pragma once

#include "shell/app.hpp"
#include "shell/download_name.hpp"
#include "shell/page_bridge.hpp"
#include "shell/request_facts.hpp"
#include "shell/win/web_view.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell::win {

class WinApp;
class WinWindow;

// The layer's share of one web view: what it serves, which navigations go ahead, the page channel and
// its listeners, the site's new windows, permissions and downloads. The engine's view comes later (the
// engine makes it asynchronously); what is asked of it meanwhile waits in order. Main thread only.
class WinView {
  public:
    WinView(WinApp& app, WinWindow& window, const ViewSpec& plan);
    ~WinView();
    WinView(const WinView&) = delete;
    WinView& operator=(const WinView&) = delete;

    const std::string& label() const { return label_; }
    bool separate_profile() const { return separate_profile_; }
    bool takes_focus() const { return takes_focus_; }
    // The address of the document the view shows (empty until the engine's view exists).
    std::string url() const;
    // True while the view shows a page of ours; checked afresh at every call and delivery.
    bool is_local() const;

    // Sends the event to the current document when it is ours and listens for it.
    void deliver(const std::string& event, const std::string& payload_json);
    void eval(const std::string& script);
    void load(const std::string& url);
    void focus();
    void set_bounds(LogicalPosition position, LogicalSize size, double scale);
    // Fits the view to the window's client area (physical pixels), unless its bounds were set.
    void layout(int client_width, int client_height, double scale);
    void clear_browsing_data();
    // Releases the engine's view; nothing of it is called afterwards.
    void release();

  private:
    // Runs now when the engine's view exists, else once it does.
    void with_view(std::function<void(WebView&)> fn);
    void made(base::Result<std::unique_ptr<WebView>> view);
    WebViewEvents events();
    bool on_navigation_starting(const NavigationStart& start);
    ResourceAnswer on_resource(const ResourceAsk& ask);
    void on_message(const WebMessage& message);
    void on_permission(const PermissionAsk& ask, std::function<void(bool)> answer);
    std::optional<std::string> on_download_starting(const DownloadAsk& ask);
    void on_download_ended(const std::string& path, bool saved, const std::string& reason);

    WinApp& app_;
    WinWindow& window_;
    ViewSpec plan_;
    std::string label_;
    bool separate_profile_ = false;
    bool takes_focus_ = true;
    bool fixed_bounds_ = false;
    LogicalPosition position_;
    std::optional<ViewBounds> bounds_;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<WebView> view_;
    std::vector<std::function<void(WebView&)>> waiting_;
    // The program's own loads whose navigation has not started yet, in order.
    std::vector<std::string> program_loads_;
    bool shown_any_ = false; // a main-frame navigation has gone ahead
    RecentRequests recent_;  // a foreign view's latest navigations, for the downloads they turn into
    // The downloads under way, by the working file the engine was told to write.
    std::map<std::string, DownloadPlan> downloads_;

    PageBridge page_bridge_;
};

// What becomes of an init script in the layer's views: it runs in the top frame only (the engine runs
// it in every frame).
std::string top_frame_only(const std::string& script);

// The page interface the layer gives every page of ours: its channel over the view's web messages, then
// the interface itself, in one function.
const std::string& page_interface_source();

// The web message that carries an answer, or an event's delivery, to the page interface.
std::string answer_message(const std::string& document, int id, bool ok, const std::string& json);
std::string event_message(const std::string& document,
                          const std::string& event,
                          const std::string& ids,
                          const std::string& payload);
// A call as the page interface posts it, or nothing when the message is not one.
std::optional<PageCall> read_call(const std::string& json);

} // namespace shell::win
