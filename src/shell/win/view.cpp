/*
 * Runs one web view inside a window: it creates the engine's view, loads pages, and answers the
 * engine's events. Creation finishes through a callback, so work asked for earlier waits in a
 * queue and runs in order once the view exists. Navigation, permission and download events pass
 * through the plan's rules, and facts noted at navigation later tell who asked for a download.
 * Messages from pages become calls whose answers return on the main thread. A shared flag lets
 * late callbacks find out that the view has been released.
 */
#include "shell/win/view.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/windows/utf16.hpp"
#include "shell/asset_serving.hpp"
#include "shell/local_origin.hpp"
#include "shell/page_dispatch.hpp"
#include "shell/page_interface.hpp"
#include "shell/win/page_transport.hpp"
#include "shell/win/win_app.hpp"
#include "shell/win/window.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <knownfolders.h>

#include <windows.h>

#include <shlobj.h>

namespace shell::win {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

int round_px(double value) { return static_cast<int>(std::lround(value)); }

// Two addresses that name the same thing once normalised ("https://host" and "https://host/").
bool same_address(const std::string& a, const std::string& b) {
    // An address that cannot be parsed is compared letter by letter.
    auto first = boost::urls::parse_uri_reference(a);
    auto second = boost::urls::parse_uri_reference(b);
    if (!first || !second) {
        return a == b;
    }
    // Parsing gives read-only views into the strings; normalising needs copies that can be
    // changed.
    boost::urls::url x(*first);
    boost::urls::url y(*second);
    x.normalize();
    y.normalize();
    for (auto* u : {&x, &y}) {
        if (u->has_authority() && u->encoded_path().empty()) {
            u->set_path_absolute(true);
        }
    }
    return x.buffer() == y.buffer();
}

// "scheme://host:port" of a document's address, as permission requests are told it; an address without
// a host as it is.
std::string origin_of(const std::string& address) {
    std::string origin = origin_of_address(address);
    return origin.empty() ? address : origin;
}

// Text from pages and commands may hold invalid UTF-8. The replace handler puts U+FFFD in its
// place, where the default would throw.
std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The user's download folder, made when it is missing.
std::optional<std::string> download_folder() {
    PWSTR path = nullptr;
    // The path must be freed even when the call fails; CoTaskMemFree accepts null.
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path)) || path == nullptr) {
        CoTaskMemFree(path);
        return std::nullopt;
    }
    std::wstring folder(path);
    CoTaskMemFree(path);
    std::error_code error;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    if (error) {
        return std::nullopt;
    }
    return platform::windows::to_utf8(folder);
}

} // namespace

// In a child frame window.top is another window, so the script's body is skipped there. The braces
// also confine its let and const declarations to the block.
std::string top_frame_only(const std::string& script) {
    // `window.top` cannot be overridden by a page, and this runs before any script of the document.
    return "if (window.top === window) {\n" + script + "\n}\n";
}

// Both scripts share one function scope, so the interface can use the transport's names while the
// page's own scripts cannot see them. Built on first use and kept.
const std::string& page_interface_source() {
    static const std::string source = "(function () {\n" + std::string(page_transport_script()) + "\n" +
                                      std::string(page_interface_script()) + "\n})();\n";
    return source;
}

// The result travels as a string inside the message, not as nested JSON: {"a":1} is sent as
// "{\"a\":1}". The document id and call id let the page match the answer to its call.
std::string answer_message(const std::string& document, int id, bool ok, const std::string& json) {
    return dump({{"kind", "answer"}, {"doc", document}, {"id", id}, {"ok", ok}, {"json", json}});
}

std::string event_message(const std::string& document,
                          const std::string& event,
                          const std::string& ids,
                          const std::string& payload) {
    return dump({{"kind", "event"}, {"doc", document}, {"event", event}, {"ids", ids}, {"payload", payload}});
}

// Parsing without exceptions yields a discarded value for bad input, which is no object and so
// ends as nullopt. All six fields must be present with the right type; further ones are ignored.
std::optional<PageCall> read_call(const std::string& json) {
    const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
    if (!message.is_object()) {
        return std::nullopt;
    }
    const auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = message.find(key);
        if (it == message.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    auto id = message.find("id");
    auto secret = text("secret");
    auto doc = text("doc");
    auto command = text("command");
    auto kind = text("kind");
    auto body = text("body");
    if (id == message.end() || !id->is_number_integer() || !secret || !doc || !command || !kind || !body) {
        return std::nullopt;
    }
    return PageCall{*doc, id->get<int>(), *command, *kind, *body, *secret};
}

WinView::WinView(WinApp& app, WinWindow& window, const ViewSpec& plan)
    : app_(app), window_(window), plan_(plan), label_(plan.label.empty() ? window.label() : plan.label),
      separate_profile_(plan.separate_profile), takes_focus_(plan.focused), position_(plan.position),
      page_bridge_(app.channel_secret()) {
    const double scale = window.scale();
    // A plan with a size fixes the view's place, and layout() then leaves it alone. Logical units
    // become pixels here: a width of 300 at scale 1.5 gives 450.
    if (plan.size) {
        fixed_bounds_ = true;
        bounds_ = ViewBounds{round_px(plan.position.x * scale), round_px(plan.position.y * scale),
                             round_px(plan.size->width * scale), round_px(plan.size->height * scale)};
    }
    WebViewOptions options;
    options.parent = window.hwnd();
    options.profile = app.profile_for(plan);
    options.transparent = plan.transparent;
    // Without a size in the plan the view starts empty, until layout() gives it the window's
    // client area.
    options.bounds = bounds_.value_or(ViewBounds{});
    options.accept_drops = plan.accept_drops;
    // A foreign page gets no page interface and no channel: nothing it runs can reach the native side.
    options.web_messages = !plan.foreign;
    std::weak_ptr<bool> alive = alive_;
    // The engine may answer after this object is gone. The weak pointer is tested before `this` is
    // touched, and a view that comes too late is closed, since nobody else would own it.
    app.engine().create(options, events(), [this, alive](base::Result<std::unique_ptr<WebView>> view) {
        if (alive.lock()) {
            made(std::move(view));
        } else if (view) {
            (*view)->close();
        }
    });
    // Queued ahead of the plan's scripts, so the page interface is registered before them.
    if (!plan.foreign) {
        with_view([](WebView& view) { static_cast<void>(view.add_init_script(page_interface_source())); });
    }
    for (const std::string& script : plan.init_scripts) {
        with_view([source = top_frame_only(script)](WebView& view) {
            static_cast<void>(view.add_init_script(source));
        });
    }
    // Comes last because queued work runs in order: the scripts are registered before the first
    // document loads.
    load(plan.url);
}

WinView::~WinView() { release(); }

// Can be called more than once: the second call finds no view and an empty queue.
void WinView::release() {
    *alive_ = false;
    // Dropping the old flag expires the weak pointers held by callbacks. The new one holds false,
    // so with_view() discards work from now on instead of queueing it.
    alive_ = std::make_shared<bool>(false);
    waiting_.clear();
    if (view_) {
        view_->close();
        view_.reset();
    }
}

// Runs the work at once when the view exists, queues it while creation is pending, and drops it
// after release. Callers therefore cannot count on it having run on return, and must capture what
// they need by value.
void WinView::with_view(std::function<void(WebView&)> fn) {
    if (view_) {
        fn(*view_);
    } else if (*alive_) {
        waiting_.push_back(std::move(fn));
    }
}

void WinView::made(base::Result<std::unique_ptr<WebView>> view) {
    if (!view) {
        log()->error("could not make the {} view: {:#}", label_, view.error());
        waiting_.clear();
        return;
    }
    view_ = std::move(*view);
    // The queue is moved out first, since a queued function may lead to release(), which clears
    // waiting_ and resets view_. The test in the loop then stops the rest.
    auto waiting = std::move(waiting_);
    for (auto& fn : waiting) {
        if (view_) {
            fn(*view_);
        }
    }
}

std::string WinView::url() const { return view_ ? view_->url() : std::string(); }

// Asks the engine for the address each time, because a view can move between our pages and others.
// False while there is no view.
bool WinView::is_local() const { return view_ && is_local_url(view_->url()); }

// Events are not queued: one that comes before the view exists, or that has no listener in the
// current document, is lost.
void WinView::deliver(const std::string& event, const std::string& payload_json) {
    if (plan_.foreign || !view_) {
        return;
    }
    if (auto ids = page_bridge_.listeners(event, is_local())) {
        static_cast<void>(
            view_->post_message(event_message(page_bridge_.document(), event, *ids, payload_json)));
    }
}

void WinView::eval(const std::string& script) {
    with_view([script](WebView& view) { static_cast<void>(view.eval(script)); });
}

void WinView::load(const std::string& url) {
    const std::string address = page_url(url);
    with_view([this, address](WebView& view) {
        // Noted before navigate(), so that the entry is already there when
        // on_navigation_starting() looks for it; a load that fails to start takes its entry back.
        program_loads_.push_back(address);
        if (auto started = view.navigate(address); !started) {
            log()->warn("the {} view could not open {}: {:#}", label_, address, started.error());
            program_loads_.pop_back();
        }
    });
}

void WinView::focus() {
    with_view([](WebView& view) { static_cast<void>(view.focus()); });
}

void WinView::set_bounds(LogicalPosition position, LogicalSize size, double scale) {
    // From here on layout() no longer moves the view.
    fixed_bounds_ = true;
    position_ = position;
    const ViewBounds bounds{round_px(position.x * scale), round_px(position.y * scale),
                            round_px(size.width * scale), round_px(size.height * scale)};
    bounds_ = bounds;
    with_view([bounds](WebView& view) { static_cast<void>(view.set_bounds(bounds)); });
}

// Fills the window from the view's offset to the lower right edge. With the offset (0, 40), scale
// 1.5 and a client area of 1200 by 900 pixels, the view starts at y = 60 and is 840 high. The
// offset is kept in logical units, so a new scale is applied afresh and rounding errors do not add
// up.
void WinView::layout(int client_width, int client_height, double scale) {
    if (fixed_bounds_) {
        return;
    }
    const int x = round_px(position_.x * scale);
    const int y = round_px(position_.y * scale);
    // A window smaller than the offset gives a size of 0, not a negative one.
    const ViewBounds bounds{x, y, std::max(0, client_width - x), std::max(0, client_height - y)};
    // Spares the engine a call when nothing has moved.
    if (bounds_ == bounds) {
        return;
    }
    bounds_ = bounds;
    with_view([bounds](WebView& view) { static_cast<void>(view.set_bounds(bounds)); });
}

void WinView::clear_browsing_data() {
    with_view([this](WebView& view) {
        if (auto cleared = view.clear_browsing_data(); !cleared) {
            log()->warn("could not clear the {} view's data: {:#}", label_, cleared.error());
        }
    });
}

// The handlers hold a bare `this`, so the view must be closed before this object goes; the
// destructor sees to that through release().
WebViewEvents WinView::events() {
    WebViewEvents events;
    events.navigation_starting = [this](const NavigationStart& start) {
        return on_navigation_starting(start);
    };
    events.resource = [this](const ResourceAsk& ask) { return on_resource(ask); };
    events.message = [this](const WebMessage& message) { on_message(message); };
    events.new_window = [this](const NewWindowAsk& ask) {
        // The engine's own window is never opened; a view of ours opens nothing at all.
        if (plan_.foreign && plan_.on_new_window) {
            plan_.on_new_window(NewWindowRequest{ask.url, ask.user_initiated, origin_of_address(ask.opener)});
        }
    };
    events.permission = [this](const PermissionAsk& ask, std::function<void(bool)> answer) {
        on_permission(ask, std::move(answer));
    };
    events.download_starting = [this](const DownloadAsk& ask) { return on_download_starting(ask); };
    events.download_ended = [this](const std::string& path, bool saved, const std::string& reason) {
        on_download_ended(path, saved, reason);
    };
    events.process_failed = [this](const std::string& what) {
        log()->error("the {} view: {}", label_, what);
    };
    return events;
}

// Builds the facts of a navigation, records them for later downloads when the view is foreign, and
// returns whether it may go on. Frames and redirects come through here too.
bool WinView::on_navigation_starting(const NavigationStart& start) {
    bool by_program = false;
    if (start.main_frame && !start.redirect && !program_loads_.empty() &&
        same_address(program_loads_.front(), start.url)) {
        program_loads_.erase(program_loads_.begin());
        by_program = true;
    }
    // The document that asks is the one the view shows until the new one commits; before the first, the
    // engine's empty document (about:blank) is none.
    NavigationRequest request{start.url, shown_any_ ? url() : std::string(), start.main_frame, start.redirect,
                              by_program};
    request.history = start.history;
    // The engine counts the program's own loads as the user's too.
    request.user_initiated = start.user_initiated && !by_program;
    // WebView2 names no initiator. The request's Referer stands for one: the document that started it
    // sends its own address there, or only its origin. A document can keep its Referer back (a referrer
    // policy) but cannot make it another origin's, so an empty one only costs trust. A blob carries its
    // maker's origin.
    std::string initiator = origin_of_address(start.referrer);
    if (initiator.empty()) {
        initiator = blob_origin(start.url);
    }
    // A step through the history or a load by the program was not started by the document, so its
    // Referer must not name an initiator.
    const bool by_document = !by_program && !start.history;
    if (plan_.foreign) {
        // For a download it turns into, a redirect still names who started the navigation.
        NavigationRequest facts = request;
        // Copied here, because the initiator is moved into the request further down.
        facts.initiator = by_document ? initiator : std::string();
        recent_.add(std::move(facts));
    }
    // For a redirect the judged request keeps an empty initiator; only the recorded facts carry
    // it.
    if (by_document && !start.redirect) {
        request.initiator = std::move(initiator);
    }
    const bool allowed = judge_navigation(request, plan_.on_navigation, plan_.foreign);
    // Stays true once a main-frame navigation has been allowed. Until then requests carry an empty
    // document address.
    shown_any_ = shown_any_ || (allowed && start.main_frame);
    return allowed;
}

ResourceAnswer WinView::on_resource(const ResourceAsk& ask) {
    auto parsed = boost::urls::parse_absolute_uri(ask.url);
    // Schemes are case-insensitive. An address that cannot be parsed counts as not ours and gets
    // 403.
    const bool ours = parsed && base::iequals_ascii(parsed->scheme(), LOCAL_SCHEME);
    // A foreign view is never served our pages; the request scheme loads nothing anywhere.
    if (!ours || plan_.foreign) {
        return ResourceAnswer{403, "text/plain", {}, {}};
    }
    const Context& context = app_.context();
    AssetResponse response = serve_asset(context.assets.get(), context.content_security_policy,
                                         app_.channel_secret(), ask.url, ask.referrer);
    switch (response.status) {
    case AssetResponse::Status::Refused:
        return ResourceAnswer{403, "text/plain", {}, {}};
    case AssetResponse::Status::NotFound:
        return ResourceAnswer{404, "text/plain", {}, {}};
    case AssetResponse::Status::Ok:
        break;
    }
    ResourceAnswer answer{200, std::move(response.content_type), std::move(response.body), {}};
    if (!response.policy.empty()) {
        answer.headers.emplace_back("Content-Security-Policy", response.policy);
    }
    return answer;
}

// A message that is not a well-formed call is dropped without an answer, as there may be no id to
// answer to.
void WinView::on_message(const WebMessage& message) {
    auto call = read_call(message.json);
    if (!call) {
        return;
    }
    // Both the sender's address and the page now shown must be ours, since the view may have moved
    // on between sending and handling.
    const bool ours = is_local_url(message.source) && is_local();
    // Held apart from `this`, because the responder may run on another thread after the view is
    // gone and still has to reach the event loop.
    WinApp* app = &app_;
    std::weak_ptr<bool> alive = alive_;
    auto responder = std::make_shared<Responder>(
        [this, app, alive, doc = call->document, id = call->id, accepted = ours](bool ok, std::string json) {
            // The flag, the view and the address are looked at only when this runs on the main
            // thread, not when the command finishes. An answer that has outlived its view is
            // dropped.
            auto send = [this, alive, doc, id, ok, accepted, json = std::move(json)] {
                // The answer of an accepted call reaches the page only while it is still ours.
                if (!alive.lock() || !view_ || (accepted && !is_local())) {
                    return;
                }
                static_cast<void>(view_->post_message(answer_message(doc, id, ok, json)));
            };
            if (app->is_main_thread()) {
                send();
            } else {
                app->post_main(std::move(send));
            }
        });
    const PageCallSite site{app_,
                            app_.context().grants,
                            app_.handlers().invoke,
                            window_.label(),
                            label_,
                            plan_.on_listen,
                            [this](PageBridge::WindowOperation operation) {
                                if (operation == PageBridge::WindowOperation::StartDragging) {
                                    window_.start_dragging();
                                } else {
                                    window_.toggle_maximize();
                                }
                            }};
    dispatch_page_call(page_bridge_, *call, ours, site, std::move(responder));
}

// Each way out either answers or hands the answer on, so the engine is not left waiting here. Our
// own pages are refused everything, as is a foreign view whose plan has no permission handler.
void WinView::on_permission(const PermissionAsk& ask, std::function<void(bool)> answer) {
    if (!plan_.foreign || !plan_.on_permission) {
        answer(false);
        return;
    }
    if (!ask.permission) {
        log()->warn("refused a permission the program has no name for to {}", origin_of(ask.origin));
        answer(false);
        return;
    }
    plan_.on_permission(origin_of(ask.origin), *ask.permission, std::move(answer));
}

// Returns the path the engine shall write to, or nullopt to refuse the download.
std::optional<std::string> WinView::on_download_starting(const DownloadAsk& ask) {
    if (!plan_.foreign) {
        return std::nullopt;
    }
    // The runtime names nobody behind a download: the navigation of its address said who asked for it.
    // A download no navigation told of (a link's download attribute) has nobody to trust, but a blob's
    // maker.
    NavigationRequest asked = recent_.facts_of(ask.url).value_or(NavigationRequest{});
    // The recorded address may differ in its fragment, or be empty when no request matched; the
    // rule is asked about the address actually being downloaded.
    asked.url = ask.url;
    // Without a rule in the plan, downloads are refused.
    if (!plan_.may_download || !plan_.may_download(asked)) {
        return std::nullopt;
    }
    auto folder = download_folder();
    if (!folder) {
        if (plan_.on_download) {
            plan_.on_download({false, {}, "there is no download folder"});
        }
        return std::nullopt;
    }
    // The engine's name for it, from the response's Content-Disposition or the address. While it writes,
    // Chromium's engine keeps the file under the name it was given with ".crdownload" added.
    const auto slash = ask.path.find_last_of("/\\");
    // Only the file name is kept, after the last separator of either kind: "C:\tmp\a.zip" gives
    // "a.zip". The folder is always the user's download folder.
    const std::string suggested = slash == std::string::npos ? ask.path : ask.path.substr(slash + 1);
    DownloadPlan plan = plan_download(utf8_path(*folder), suggested, ".crdownload");
    std::string working = utf8_text(plan.folder / utf8_path(plan.working));
    // The path handed to the engine is also the key by which on_download_ended() finds the plan
    // again.
    downloads_.insert_or_assign(working, std::move(plan));
    return working;
}

void WinView::on_download_ended(const std::string& path, bool saved, const std::string& reason) {
    // A path that was not handed out above is ignored.
    auto it = downloads_.find(path);
    if (it == downloads_.end()) {
        return;
    }
    // Taken out of the map before the callback runs, so the callback finds this download already
    // finished and may start others.
    const DownloadPlan plan = std::move(it->second);
    downloads_.erase(it);
    // No reason means success; otherwise the engine's reason goes along.
    const DownloadEnd end = end_download(plan, saved ? std::nullopt : std::optional(reason));
    if (plan_.on_download) {
        plan_.on_download(end);
    }
}

} // namespace shell::win
