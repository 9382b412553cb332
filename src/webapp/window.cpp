/*
 * Opens, fills and lays out the window that holds two stacked views: the strip on top and the site
 * below it. An open passes a one-at-a-time gate, then either reuses the window or asks the service
 * for a sign-in address, checks that it is on the configured site, and builds the window hidden
 * before showing it. The address helpers decide what counts as the site, both here and for the
 * rules on new windows, downloads and permissions. The account epoch is compared after the wait
 * and again after showing, so an account change during an open ends with no window.
 */
#include "webapp/window.hpp"

#include "account/access_token.hpp"
#include "api/api_client.hpp"
#include "api/auth.hpp"
#include "base/durations.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "state/engine.hpp"
#include "theme/reported_theme.hpp"
#include "ui/main_window.hpp"
#include "webapp/actions.hpp"
#include "webapp/site_policy.hpp"
#include "webapp/site_scripts.hpp"
#include "webapp/theme.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>

namespace webapp {

namespace {

namespace urls = boost::urls;

auto log() { return base::log::logger("orvane_desktop_lib::webapp"); }

// One open at a time: a second open waits here for the first's window instead of asking for a sign-in
// address and building a second window of its own.
class OpenGate {
  public:
    // The channel serves as an asynchronous lock with one slot: the first send fills the buffer
    // and completes at once, while a second one suspends its coroutine, not its thread, until the
    // slot is drained.
    explicit OpenGate(base::asio::any_io_executor executor) : slot_(executor, 1) {}

    // With as_tuple an error of the send comes back as a value, which is dropped here, instead of
    // being thrown.
    base::Task<void> enter() {
        co_await slot_.async_send(boost::system::error_code{},
                                  base::asio::as_tuple(base::asio::use_awaitable));
    }
    // Taking the message out frees the slot and lets a suspended enter go on. try_receive does not
    // wait, so this can run in a destructor.
    void leave() {
        slot_.try_receive([](boost::system::error_code) {});
    }

  private:
    base::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

// The lock covers both the lookup and the creation, so two first opens on different threads cannot
// each make a gate and pass side by side. The returned reference relies on the app keeping the
// object it is given.
OpenGate& open_gate(shell::App& app) {
    static std::mutex making;
    std::lock_guard lock(making);
    if (auto* gate = app.try_state<OpenGate>()) {
        return *gate;
    }
    auto gate = std::make_shared<OpenGate>(app.runtime().executor());
    app.manage(gate);
    return *gate;
}

// Frees the gate on each way out of the coroutine, exceptions included. Create it only after enter
// has finished: earlier, it could drain the slot another open holds.
struct Leave {
    OpenGate& gate;
    ~Leave() { gate.leave(); }
};

bool is_loopback(const urls::url_view& address) {
    switch (address.host_type()) {
    case urls::host_type::ipv4:
        return address.host_ipv4_address().is_loopback();
    case urls::host_type::ipv6:
        return address.host_ipv6_address().is_loopback();
    case urls::host_type::name:
        return base::to_lower_ascii(address.encoded_host()) == "localhost";
    default:
        return false;
    }
}

// The scheme's own port: 80 for http, 443 for https, none for others.
std::optional<std::uint16_t> default_port(const urls::url_view& address) {
    const std::string scheme = base::to_lower_ascii(address.scheme());
    if (scheme == "http") {
        return 80;
    }
    if (scheme == "https") {
        return 443;
    }
    return std::nullopt;
}

// The port the address reaches: the one written, else the scheme's own.
std::optional<std::uint16_t> effective_port(const urls::url_view& address) {
    // An address may have the colon but no digits after it; that counts as no port written, so an
    // https address ending in a bare colon reaches 443.
    if (address.has_port() && !address.port().empty()) {
        return address.port_number();
    }
    return default_port(address);
}

void log_off_site(const std::string& path, const urls::url_view& base) {
    log()->warn("could not open {} in the Orvane window: {:#}", path,
                base::Error(fmt::format("it is not on {}", base::to_lower_ascii(base.encoded_host())))
                    .context(fmt::format("{} is not a page of this Orvane", path)));
}

// The page of the path when it is on the site; logs when it is not. Nothing for an unreadable path.
std::optional<urls::url> site_page(dictation::Engine& engine, const std::string& path, bool log_unreadable) {
    // The result may point to another host, because a path can be a whole address of its own;
    // hence the on_site test below. An off-site page is logged whatever log_unreadable says.
    auto page = page_address(engine, path);
    if (!page) {
        if (log_unreadable) {
            log()->warn("could not open {} in the Orvane window: {:#}", path, page.error());
        }
        return std::nullopt;
    }
    auto base = base_address(engine);
    if (!base || !on_site(*page, *base)) {
        log_off_site(path, base ? urls::url_view(*base) : urls::url_view(*page));
        return std::nullopt;
    }
    return std::move(*page);
}

base::Result<void> build_views(dictation::Engine& engine, shell::Window& window, const urls::url& address) {
    paint_background(engine, window);
    // Both views need a size when they are added, so a window that cannot be measured fails the
    // build.
    const auto size = logical_inner_size(window);
    if (!size) {
        return base::fail("measuring the Orvane window");
    }
    const double top = top_inset(window);
    auto base = base_address(engine);
    // Worked out once and copied into the callbacks below: they keep judging by this origin even
    // if the base address setting changes while the window is open. The page's own address stands
    // in when the setting cannot be read.
    const std::string site_origin = origin_of(base ? urls::url_view(*base) : urls::url_view(address));

    shell::ViewSpec strip;
    strip.label = std::string(STRIP_LABEL);
    strip.url = "strip.html";
    strip.init_scripts.push_back(strip_seed(size->width <= NARROW_LIMIT, seed_theme(engine.state)));
    strip.on_navigation = [&app = engine.app](const shell::NavigationRequest& request) {
        return on_strip_navigation(app, request);
    };
    strip.focused = false;
    strip.accept_drops = false;
    strip.position = {0, top};
    strip.size = shell::LogicalSize{size->width, STRIP_HEIGHT};
    if (auto added = window.add_view(strip); !added) {
        return base::fail(std::move(added.error()).context("creating the Orvane window's controls"));
    }

    shell::ViewSpec site;
    site.label = std::string(SITE_LABEL);
    site.url = std::string(address.buffer());
    // Known to this window's injected scripts only: a report without it is not the site's.
    const std::string key = make_report_key();
    site.init_scripts.push_back(site_script(engine.state, site_origin, key));
    // The handler needs the same origin and key that went into the injected scripts, or it could
    // not match their reports.
    site.on_navigation = [&engine, site_origin, key](const shell::NavigationRequest& request) {
        return on_site_navigation(engine, site_origin, key, request);
    };
    site.on_new_window = [&engine, site_origin](const shell::NewWindowRequest& request) {
        site_new_window(engine, site_origin, request);
    };
    site.may_download = [site_origin](const shell::NavigationRequest& request) {
        return site_may_download(site_origin, request);
    };
    site.on_download = [&app = engine.app](const shell::DownloadEnd& end) { site_download_ended(app, end); };
    site.on_permission = [&engine, site_origin](const std::string& origin, shell::SitePermission permission,
                                                std::function<void(bool)> answer) {
        site_permission(engine, site_origin, origin, permission, std::move(answer));
    };
    site.separate_profile = true;
    site.foreign = true;
    site.position = {0, top + STRIP_HEIGHT};
    // A window shorter than the strip would give a negative height, so it stops at zero.
    site.size = shell::LogicalSize{size->width, std::max(size->height - STRIP_HEIGHT, 0.0)};
    if (auto added = window.add_view(site); !added) {
        return base::fail(std::move(added.error()).context("creating the Orvane window's web view"));
    }
    // The callback holds the app and not the window: relayout_on_resize looks the window up by its
    // label, and does nothing once it is gone.
    window.on_change([&app = engine.app](shell::WindowChange change) { relayout_on_resize(app, change); });
    return {};
}

} // namespace

// Gives true when the window was shown, false when the build failed or the account changed. The
// path is taken by value because the coroutine suspends and uses it afterwards; the engine is held
// by reference and has to outlive the coroutine.
base::Task<bool> open(dictation::Engine& engine, std::optional<std::string> path) {
    OpenGate& gate = open_gate(engine.app);
    co_await gate.enter();
    Leave leave{gate};

    // An existing window needs no new sign-in address. A path that is unreadable or off the site
    // leaves the current page in place, and the window is still brought forward.
    if (engine.app.window(std::string(LABEL))) {
        if (path) {
            if (auto page = site_page(engine, *path, true)) {
                if (auto window = engine.app.window(std::string(LABEL))) {
                    const auto views = window->view_labels();
                    if (std::find(views.begin(), views.end(), SITE_LABEL) == views.end()) {
                        log()->warn("the Orvane window has no view to open {} in", *path);
                    } else {
                        (void)window->navigate(std::string(SITE_LABEL), std::string(page->buffer()));
                    }
                }
            }
        }
        co_return show(engine);
    }

    // A sign-in address asked for an account that signed out meanwhile would sign the site in as it.
    const std::uint64_t epoch = engine.state.account_epoch.load();
    // Compares with the count loaded before the wait: if that was 4 and the counter now reads 5,
    // the account is no longer the one the address was asked for.
    const auto same_account = [&] { return engine.state.account_epoch.load() == epoch; };
    // Two kinds of failure come back: the outer result fails when the time runs out, the inner
    // optional is empty when no address could be had. The path is copied, not moved, because the
    // fallback below still needs it.
    auto asked = co_await base::with_timeout(sign_in_address(engine, path), base::durations().webapp_sign_in);
    if (!same_account()) {
        log()->info("the account changed while the Orvane window was opening; it is not opened");
        co_return false;
    }
    std::optional<urls::url> address;
    if (!asked) {
        log()->warn("gave up waiting for a sign-in URL; opening the window as it is");
    } else {
        address = std::move(*asked);
    }
    if (address) {
        auto base = base_address(engine);
        if (!base || !on_site(*address, *base)) {
            // The address signs the window in: it is never written out whole.
            log()->warn("the sign-in address the service gave is not on {}; opening the window without it",
                        base ? base::to_lower_ascii(base->encoded_host()) : std::string("its address"));
            address.reset();
        }
    }
    // Without a usable sign-in address the requested page itself is tried, as long as it is on the
    // site. If that yields nothing either, show builds the window at the base address.
    if (!address && path) {
        address = site_page(engine, *path, false);
    }
    // A window built here is still hidden; show below finds it by its label and does not build
    // another.
    if (address) {
        if (auto built = build(engine, *address); !built) {
            log()->error("could not open the Orvane window: {:#}", built.error());
            co_return false;
        }
    }
    const bool shown = show(engine);
    // A sign-out that came after the test above and before the window existed could not close it: it
    // goes now. One that comes later finds it and closes it itself.
    if (!same_account()) {
        log()->info("the account changed while the Orvane window was opening; it is not opened");
        clear_site(engine.app);
        co_return false;
    }
    co_return shown;
}

// Builds the window at the base address if there is none. The results of the three window calls
// are dropped, so true means that the window exists, not that the desktop gave it the focus. The
// layout comes last, so it measures the window after it has been restored.
bool show(dictation::Engine& engine) {
    auto window = engine.app.window(std::string(LABEL));
    if (!window) {
        // An unreadable base address and a failed build end in the same error, logged once below.
        auto built =
            base_address(engine).and_then([&](const urls::url& base) { return build(engine, base); });
        if (!built) {
            log()->error("could not open the Orvane window: {:#}", built.error());
            return false;
        }
        window = std::move(*built);
    }
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    lay_out(*window);
    return true;
}

base::Result<std::shared_ptr<shell::Window>> build(dictation::Engine& engine, const urls::url& address) {
    shell::WindowSpec plan;
    plan.label = std::string(LABEL);
    plan.title = "Orvane";
    plan.inner_size = {1280, 860};
    plan.min_inner_size = shell::LogicalSize{280, 600};
    plan.decorations = false;
    // Created hidden, so the user does not see it before its views are in; the caller has to show
    // it.
    plan.visible = false;
    auto created = engine.app.create_window(plan);
    if (!created) {
        return base::fail(std::move(created.error()).context("creating the Orvane window"));
    }
    std::shared_ptr<shell::Window> window = std::move(*created);
    if (auto built = build_views(engine, *window, address); !built) {
        // A half-built window would be shown empty by every later open: it goes, and the next open
        // builds it again.
        (void)window->close();
        return tl::unexpected(std::move(built.error()));
    }
    return window;
}

// Gives nothing when there is no account, when the service fails, or when its answer does not
// parse, so the caller handles one empty case. The parse accepts absolute addresses without a
// fragment only.
base::Task<std::optional<urls::url>> sign_in_address(dictation::Engine& engine,
                                                     std::optional<std::string> path) {
    auto account = co_await dictation::account_client(engine);
    if (!account) {
        co_return std::nullopt; // no client or no token: nothing to log
    }
    auto url = co_await api::web_session(account->client, std::move(account->token), std::move(path));
    if (!url) {
        log()->warn("could not sign the Orvane window in: {:#}", url.error());
        co_return std::nullopt;
    }
    auto parsed = urls::parse_absolute_uri(*url);
    if (!parsed) {
        co_return std::nullopt;
    }
    // The parsed view points into the string held by url, which ends with this coroutine, so an
    // owning copy is returned.
    co_return urls::url(*parsed);
}

// Reads the setting anew on each call, so two calls in one operation can differ if it changes in
// between. The result owns its text and does not depend on the local string.
base::Result<urls::url> base_address(dictation::Engine& engine) {
    const std::string base =
        engine.state.settings.with([](const dictation::Settings& s) { return s.base_url; });
    auto parsed = urls::parse_absolute_uri(base);
    if (!parsed) {
        return base::fail(
            base::Error(parsed.error().message()).context(fmt::format("{} is not a valid address", base)));
    }
    return urls::url(*parsed);
}

// Resolves the path against the base by the usual URI rules. With a base path of /app/, "notes/1"
// gives /app/notes/1 and "/notes" gives /notes, while a reference with its own scheme or a leading
// // keeps its own host. Success therefore does not mean the page is on the site: check it with
// on_site.
base::Result<urls::url> page_address(dictation::Engine& engine, std::string_view path) {
    auto base = base_address(engine);
    if (!base) {
        return base;
    }
    auto reference = urls::parse_uri_reference(path);
    urls::url resolved;
    if (reference) {
        if (auto done = urls::resolve(*base, *reference, resolved); done) {
            return resolved;
        } else {
            return base::fail(base::Error(done.error().message())
                                  .context(fmt::format("{} is not a page of this Orvane", path)));
        }
    }
    return base::fail(base::Error(reference.error().message())
                          .context(fmt::format("{} is not a page of this Orvane", path)));
}

// Host and port must match the base, and the address must be https, or http on the local machine.
// The base's scheme is not compared directly; without written ports, the default ones tell the two
// apart, 80 against 443. An http base on another machine matches no http page.
bool on_site(const urls::url_view& address, const urls::url_view& base) {
    const std::string scheme = base::to_lower_ascii(address.scheme());
    const bool secure = scheme == "https" || (scheme == "http" && is_loopback(address));
    return secure && address.has_authority() &&
           base::to_lower_ascii(address.encoded_host()) == base::to_lower_ascii(base.encoded_host()) &&
           effective_port(address) == effective_port(base);
}

// The view returned points into the caller's characters, so they must outlive it. An address
// without a scheme, an empty one included, gives nothing.
std::optional<urls::url_view> read_address(std::string_view address) {
    auto parsed = urls::parse_uri(address);
    return parsed ? std::optional<urls::url_view>(*parsed) : std::nullopt;
}

// Scheme and host are lower-cased and the port is written only when it is not the scheme's own, so
// equal origins are equal strings: https with :443 loses the port, http with :8080 keeps it. A
// scheme without a default port keeps whatever port is written.
std::string origin_of(const urls::url_view& address) {
    std::string origin =
        base::to_lower_ascii(address.scheme()) + "://" + base::to_lower_ascii(address.encoded_host());
    const auto port = effective_port(address);
    if (port && *port != default_port(address)) {
        origin += ":" + std::to_string(*port);
    }
    return origin;
}

// Takes a full address or a bare origin, since only scheme, host and port are used. The origin to
// match must be in the form origin_of writes, because the two are compared as text. Unreadable or
// empty input does not match.
bool of_origin(std::string_view address, const std::string& origin) {
    auto parsed = read_address(address);
    return parsed && origin_of(*parsed) == origin;
}

std::string named_origin(std::string_view origin) {
    return origin.empty() ? std::string("a page it could not name") : std::string(origin);
}

// For log lines: user information, query and fragment are left out, so a token carried in one of
// them does not reach the log.
std::string address_shown(const urls::url_view& address) {
    std::string authority;
    if (address.has_authority()) {
        authority = "//" + std::string(address.encoded_host()) +
                    (address.has_port() ? ":" + std::string(address.port()) : std::string());
    }
    return fmt::format("{}:{}{}", address.scheme(), authority, std::string(address.encoded_path()));
}

// Turns physical pixels into logical ones: 1920 by 1290 at a scale of 1.5 gives 1280 by 860. A
// scale of zero or less counts as unreadable, which also keeps the division sound.
std::optional<InnerSize> logical_inner_size(const shell::Window& window) {
    auto scale = window.scale_factor();
    auto size = window.inner_size();
    if (!scale || !size || *scale <= 0) {
        return std::nullopt;
    }
    return InnerSize{size->width / *scale, size->height / *scale};
}

// The height of the frame above the content, in logical units: at a scale of 1.5, an outer top of
// 150 and an inner top of 195 give 130 - 100 = 30. Unreadable values give 0, which puts the strip
// at the very top.
double top_inset(const shell::Window& window) {
    auto scale = window.scale_factor();
    auto outer = window.outer_position();
    auto inner = window.inner_position();
    if (!scale || !outer || !inner || *scale <= 0) {
        return 0;
    }
    return std::max(inner->y / *scale - outer->y / *scale, 0.0);
}

// A view that is not there is skipped without a warning, so lay_out also works on a window that
// has only one of them.
void place_view(shell::Window& window, std::string_view label, double y, double width, double height) {
    const auto views = window.view_labels();
    if (std::find(views.begin(), views.end(), label) == views.end()) {
        return;
    }
    if (auto placed = window.set_view_bounds(std::string(label), {0, y}, {width, height}); !placed) {
        log()->warn("could not lay {} out: {:#}", label, placed.error());
    }
}

// Uses the same arithmetic as build_views; change both together, or the views will jump at the
// first resize.
void lay_out(shell::Window& window) {
    const auto size = logical_inner_size(window);
    if (!size) {
        return;
    }
    const double top = top_inset(window);
    place_view(window, STRIP_LABEL, top, size->width, STRIP_HEIGHT);
    place_view(window, SITE_LABEL, top + STRIP_HEIGHT, size->width,
               std::max(size->height - STRIP_HEIGHT, 0.0));
}

// A new scale factor matters as much as a new size, because the logical size is the physical one
// divided by it.
void relayout_on_resize(shell::App& app, shell::WindowChange change) {
    if (change != shell::WindowChange::Resized && change != shell::WindowChange::ScaleFactorChanged) {
        return;
    }
    if (auto window = app.window(std::string(LABEL))) {
        lay_out(*window);
    }
}

void focus_if_visible(shell::App& app) { ui::focus_if_visible(app, LABEL); }

// The doubled braces are fmt's escape for single ones. The theme goes in as a JavaScript
// expression, so a string value must arrive with its quotes.
std::string strip_seed(bool restores_next, std::string_view theme_expression) {
    return fmt::format("window.__orvaneSeed = {{ restoresNext: {}, theme: {}, controls: true }};",
                       restores_next ? "true" : "false", theme_expression);
}

std::string
site_script(dictation::AppState& state, std::string_view site_origin, std::string_view report_key) {
    const dictation::Theme theme = state.settings.with([](const dictation::Settings& s) { return s.theme; });
    // Writing the values as JSON gives quoted and escaped string literals, so they can stand
    // directly as the arguments of the two function expressions below.
    const std::string arguments = nlohmann::json(std::string(site_origin)).dump() + ", " +
                                  nlohmann::json(std::string(report_key)).dump();
    return site_theme_script(theme, false, site_origin) +
           fmt::format("{}({});\n", sign_out_watcher(), arguments) +
           fmt::format("{}({});\n", theme_reporter(), arguments);
}

} // namespace webapp
