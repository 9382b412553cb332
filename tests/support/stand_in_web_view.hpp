#pragma once

#include "shell/win/web_view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A stand-in for the engine's web view in the Windows layer's tests: it takes the same calls as the
// WebView2 adapter and records them, and raises the same events, played by the test. Like the engine, it
// makes views and raises the events of its own doing (a navigation's start, the load of its document)
// later, from the message loop, through `post`.
namespace test {

// One view as the layer sees it through the interface; the engine keeps it after the layer lets it go,
// so that a test can look at it afterwards.
class StandInView {
  public:
    StandInView(shell::win::WebViewOptions options,
                shell::win::WebViewEvents events,
                std::function<void(std::function<void()>)> post);

    base::Result<void> navigate(const std::string& url);
    // The current document ("" before the first).
    std::string url() const { return document_; }
    base::Result<void> add_init_script(const std::string& source);
    base::Result<void> post_message(const std::string& json);
    base::Result<void> eval(const std::string& script);
    base::Result<void> set_bounds(shell::win::ViewBounds bounds);
    base::Result<void> set_visible(bool visible);
    base::Result<void> set_background(shell::Rgba colour);
    base::Result<void> focus();
    base::Result<void> clear_browsing_data();
    void close();

    // Plays a navigation the page starts (a link, a script, a frame): the layer's answer, and when it goes
    // ahead in the main frame, the new document loads (of our scheme: from the layer, with the current
    // document as the referrer). Nothing once closed.
    std::optional<bool> play_navigation(const shell::win::NavigationStart& start);
    // Plays a request of the page for an address of our schemes, with the current document as referrer.
    shell::win::ResourceAnswer play_request(const std::string& url);
    // Plays the current document posting a message (the page interface's call).
    void play_message(const std::string& json);
    void play_message_from(const std::string& source, const std::string& json);
    // Plays the other events.
    void play_new_window(const shell::win::NewWindowAsk& ask);
    std::optional<bool> play_permission(const shell::win::PermissionAsk& ask); // the answer, if given at once
    std::optional<std::string> play_download(const shell::win::DownloadAsk& ask);
    // Plays a navigation whose response is a download, as the engine raises it: the navigation's start,
    // then, when it goes ahead, the download's instead of a new document. Where the download is saved, or
    // nothing when either was refused.
    std::optional<std::string> play_download_navigation(const shell::win::NavigationStart& start,
                                                        const std::string& suggested_path);
    void play_download_end(const std::string& path, bool saved, const std::string& reason);

    const shell::win::WebViewOptions& options() const { return options_; }
    // What the layer asked, in order.
    std::vector<std::string> navigations; // addresses given to navigate()
    std::vector<std::string> init_scripts;
    std::vector<std::string> posted; // messages as JSON text
    std::vector<std::string> evaluated;
    std::vector<shell::win::ViewBounds> bounds_set;
    std::optional<bool> visible;
    std::optional<shell::Rgba> background;
    int focused = 0;
    int cleared = 0;
    bool closed = false;
    // The last document of our scheme that loaded, as the layer served it.
    std::optional<shell::win::ResourceAnswer> served;
    // Told of each document that loads and each message the layer posts, when set.
    std::function<void(const std::string& url)> on_document;
    std::function<void(const std::string& json)> on_posted;

  private:
    void commit(const std::string& url, const std::string& referrer);

    shell::win::WebViewOptions options_;
    shell::win::WebViewEvents events_;
    std::function<void(std::function<void()>)> post_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string document_;
};

class StandInEngine final : public shell::win::WebViewEngine {
  public:
    explicit StandInEngine(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

    void create(shell::win::WebViewOptions options,
                shell::win::WebViewEvents events,
                std::function<void(base::Result<std::unique_ptr<shell::win::WebView>>)> done) override;
    std::string version() const override { return "stand-in"; }

    // The views made so far, in order (they stay valid: the engine keeps them alive with the layer).
    std::vector<std::shared_ptr<StandInView>> views() const { return views_; }
    // The last view made with the profile, or null.
    std::shared_ptr<StandInView> view_with_profile(const std::string& profile) const;
    bool fail_next = false; // the next view cannot be made

  private:
    std::function<void(std::function<void()>)> post_;
    std::vector<std::shared_ptr<StandInView>> views_;
};

// The channel secret in a page our layer served (its meta element), or empty.
std::string channel_secret_in(const std::string& html);

} // namespace test
