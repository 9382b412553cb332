/*
 * Imitates a web view without an engine: it records what the layer asks of a view and lets a test
 * play the events an engine would raise. StandInEngine keeps each view it creates and gives the
 * layer a Proxy to it, so the test can still inspect a view the layer has dropped. Navigations and
 * creation results go through the post function, so they arrive after the asking call, as from a
 * message loop. The play functions call the layer's event handlers directly and hand back their
 * verdicts.
 */
#include "support/stand_in_web_view.hpp"

#include <boost/url/parse.hpp>

namespace test {

using shell::win::NavigationStart;
using shell::win::ResourceAnswer;

namespace {

// What the layer holds: the interface, forwarding to the view the engine keeps.
class Proxy final : public shell::win::WebView {
  public:
    explicit Proxy(std::shared_ptr<StandInView> view) : view_(std::move(view)) {}
    // Dropping the proxy closes the view but does not destroy it, since the engine holds a share
    // as well.
    ~Proxy() override { view_->close(); }

    base::Result<void> navigate(const std::string& url) override { return view_->navigate(url); }
    std::string url() const override { return view_->url(); }
    base::Result<void> add_init_script(const std::string& source) override {
        return view_->add_init_script(source);
    }
    base::Result<void> post_message(const std::string& json) override { return view_->post_message(json); }
    base::Result<void> eval(const std::string& script) override { return view_->eval(script); }
    base::Result<void> set_bounds(shell::win::ViewBounds bounds) override {
        return view_->set_bounds(bounds);
    }
    base::Result<void> set_visible(bool visible) override { return view_->set_visible(visible); }
    base::Result<void> set_background(shell::Rgba colour) override { return view_->set_background(colour); }
    base::Result<void> focus() override { return view_->focus(); }
    base::Result<void> clear_browsing_data() override { return view_->clear_browsing_data(); }
    void close() override { view_->close(); }

  private:
    std::shared_ptr<StandInView> view_;
};

// An address that does not parse as an absolute URI counts as foreign, so commit shows it without
// asking for a resource.
bool our_scheme(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    return parsed && (parsed->scheme() == "orvane" || parsed->scheme() == "orvane-desktop");
}

} // namespace

StandInView::StandInView(shell::win::WebViewOptions options,
                         shell::win::WebViewEvents events,
                         std::function<void(std::function<void()>)> post)
    : options_(std::move(options)), events_(std::move(events)), post_(std::move(post)) {}

base::Result<void> StandInView::navigate(const std::string& url) {
    if (closed) {
        return base::fail("the view was closed");
    }
    // Recorded as given, before normalising, and before the layer's navigation handler has had its
    // say.
    navigations.push_back(url);
    // The engine starts the navigation later, from its message loop, with the address normalised; it
    // counts as the user's.
    std::string normal = url;
    if (auto parsed = boost::urls::parse_absolute_uri(url);
        parsed && parsed->has_authority() && parsed->encoded_path().empty()) {
        normal = std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority()) + "/";
    }
    // The posted task may run after the view is destroyed. The weak pointer has lapsed by then, so
    // the task does not touch this; a view that is closed but still exists is turned away in
    // play_navigation.
    std::weak_ptr<bool> alive = alive_;
    post_([this, alive, url = normal] {
        if (alive.lock()) {
            play_navigation(NavigationStart{url, true, false, true, false, {}});
        }
    });
    return {};
}

base::Result<void> StandInView::add_init_script(const std::string& source) {
    // Scripts are kept for the test to look at and are not run; the same goes for eval.
    init_scripts.push_back(source);
    return {};
}

base::Result<void> StandInView::post_message(const std::string& json) {
    // Stored before the hook runs, so the hook already finds the message in the list.
    posted.push_back(json);
    if (on_posted) {
        on_posted(json);
    }
    return {};
}

base::Result<void> StandInView::eval(const std::string& script) {
    evaluated.push_back(script);
    return {};
}

base::Result<void> StandInView::set_bounds(shell::win::ViewBounds bounds) {
    bounds_set.push_back(bounds);
    return {};
}

base::Result<void> StandInView::set_visible(bool shown) {
    visible = shown;
    return {};
}

base::Result<void> StandInView::set_background(shell::Rgba colour) {
    background = colour;
    return {};
}

base::Result<void> StandInView::focus() {
    ++focused;
    return {};
}

base::Result<void> StandInView::clear_browsing_data() {
    ++cleared;
    return {};
}

void StandInView::close() {
    closed = true;
    *alive_ = false;
}

// Nothing means the view was closed and the layer was not asked; otherwise the result is the
// layer's verdict, and a missing handler allows the navigation.
std::optional<bool> StandInView::play_navigation(const NavigationStart& start) {
    if (closed) {
        return std::nullopt;
    }
    const bool allowed = !events_.navigation_starting || events_.navigation_starting(start);
    // A frame inside the page may be allowed too, but it leaves the main document as it was.
    if (allowed && start.main_frame) {
        commit(start.url, document_);
    }
    return allowed;
}

// Makes the address the view's document. For our schemes the layer supplies the content first, and
// an answer other than 200, including the 404 used when there is no resource handler, shows the
// error page instead.
void StandInView::commit(const std::string& url, const std::string& referrer) {
    std::string shown = url;
    if (our_scheme(url)) {
        served = events_.resource ? events_.resource({url, referrer}) : ResourceAnswer{404, {}, {}, {}};
        if (served->status != 200) {
            shown = "about:neterror";
        }
    }
    // Assigned after the resource request because referrer may refer to document_ itself, as it
    // does from play_navigation; setting it sooner would make the new page its own referrer.
    document_ = shown;
    if (on_document) {
        on_document(document_);
    }
}

// A request made by the page on show, for something it loads: the current document is the
// referrer, and neither served nor document_ changes.
ResourceAnswer StandInView::play_request(const std::string& url) {
    return events_.resource ? events_.resource({url, document_}) : ResourceAnswer{404, {}, {}, {}};
}

void StandInView::play_message(const std::string& json) { play_message_from(document_, json); }

// The source is passed on without comparing it with document_, so a test can speak as a page other
// than the one on show.
void StandInView::play_message_from(const std::string& source, const std::string& json) {
    // The engine passes no message from a view whose messages are off.
    if (!closed && options_.web_messages && events_.message) {
        events_.message({source, json});
    }
}

void StandInView::play_new_window(const shell::win::NewWindowAsk& ask) {
    if (!closed && events_.new_window) {
        events_.new_window(ask);
    }
}

std::optional<bool> StandInView::play_permission(const shell::win::PermissionAsk& ask) {
    // Shared with the callback, which the handler may keep and call after this function has
    // returned. An empty result therefore means no answer came during the call, while false is a
    // refusal, or a closed view or missing handler.
    auto answer = std::make_shared<std::optional<bool>>();
    if (closed || !events_.permission) {
        return false;
    }
    events_.permission(ask, [answer](bool allowed) { *answer = allowed; });
    return *answer;
}

std::optional<std::string> StandInView::play_download(const shell::win::DownloadAsk& ask) {
    if (closed || !events_.download_starting) {
        return std::nullopt;
    }
    // The handler's own result is returned unchanged; a closed view or missing handler gives
    // nothing.
    return events_.download_starting(ask);
}

std::optional<std::string> StandInView::play_download_navigation(const NavigationStart& start,
                                                                 const std::string& suggested_path) {
    // The navigation is put to the layer first, and a refusal means download_starting is not
    // asked.
    if (closed || (events_.navigation_starting && !events_.navigation_starting(start))) {
        return std::nullopt;
    }
    // No commit happens on this path, so the view keeps its current document while the address is
    // downloaded.
    return play_download({start.url, suggested_path});
}

void StandInView::play_download_end(const std::string& path, bool saved, const std::string& reason) {
    if (!closed && events_.download_ended) {
        events_.download_ended(path, saved, reason);
    }
}

void StandInEngine::create(shell::win::WebViewOptions options,
                           shell::win::WebViewEvents events,
                           std::function<void(base::Result<std::unique_ptr<shell::win::WebView>>)> done) {
    // Resets the flag as it reads it, so one request to fail spoils one creation. The failure is
    // posted like a success, and no view is added to the list.
    if (std::exchange(fail_next, false)) {
        post_([done] { done(base::fail("the stand-in was told to fail")); });
        return;
    }
    auto view = std::make_shared<StandInView>(std::move(options), std::move(events), post_);
    // Listed before done runs, so a caller can find the view as soon as create returns and attach
    // its hooks before the layer can navigate.
    views_.push_back(view);
    // The proxy is made when the task runs: std::function needs a copyable callable, which can
    // capture the shared view but not a unique_ptr.
    post_([view, done] { done(std::unique_ptr<shell::win::WebView>(std::make_unique<Proxy>(view))); });
}

std::shared_ptr<StandInView> StandInEngine::view_with_profile(const std::string& profile) const {
    // Searched from the newest, so when a profile has been used again the latest view is returned,
    // even if an earlier one is still open.
    for (auto it = views_.rbegin(); it != views_.rend(); ++it) {
        if ((*it)->options().profile == profile) {
            return *it;
        }
    }
    return nullptr;
}

// Reads the secret out of a served page: the text between the marker's opening quote and the next
// quote, so content="abc" gives abc. A page without the marker gives an empty string.
std::string channel_secret_in(const std::string& html) {
    const std::string marker = R"(<meta name="orvane-channel" content=")";
    const auto at = html.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + marker.size();
    return html.substr(start, html.find('"', start) - start);
}

} // namespace test
