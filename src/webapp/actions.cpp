/*
 * Turns navigations in the strip view and the site view into actions of the program. The two
 * navigation handlers answer true to let a load go on and false to cancel it; an address with the
 * request scheme is always cancelled and read as a command instead. Work that touches windows or
 * the account is queued through `on_main`, so it runs after the handler has returned. A sign-out
 * seen in the site ends in `signed_out`, which drops the local account, clears the site's data and
 * then tells the service.
 */
#include "webapp/actions.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "commands/account_flows.hpp"
#include "secrets/stored_session.hpp"
#include "shell/local_origin.hpp"
#include "state/app_state.hpp"
#include "ui/main_window.hpp"
#include "webapp/site_policy.hpp"
#include "webapp/theme.hpp"
#include "webapp/window.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace webapp {

base::Guarded<std::optional<double>> REMEMBERED_WIDTH;

namespace {

namespace urls = boost::urls;

auto log() { return base::log::logger("orvane_desktop_lib::webapp"); }

constexpr std::string_view SIGN_OUT_PATH = "/users/sign_out";

bool is_request(const urls::url_view& address) {
    return base::iequals_ascii(address.scheme(), REQUEST_SCHEME);
}

// Takes the action by value, so the coroutine owns it until it is posted. When the event loop has
// ended the action is dropped with a warning and never runs.
base::Task<void> post_later(shell::App& app, std::function<void()> action) {
    if (!app.post_main(std::move(action))) {
        log()->warn("could not get onto the main thread: {}", "the event loop has ended");
    }
    co_return;
}

// Having no window is no error: the action is skipped silently. A failure of the action itself is
// only logged, so callers learn of neither.
void window_action(shell::App& app, const std::function<base::Result<void>(shell::Window&)>& act) {
    auto window = app.window(std::string(LABEL));
    if (!window) {
        return;
    }
    if (auto done = act(*window); !done) {
        log()->warn("could not do that to the Orvane window: {:#}", done.error());
    }
}

} // namespace

bool on_strip_navigation(shell::App& app, const shell::NavigationRequest& request) {
    auto address = read_address(request.url);
    if (address && is_request(*address)) {
        // The path is copied into the closure because the action runs after this handler has
        // returned, when `address` is gone.
        on_main(app, [&app, path = std::string(address->encoded_path())] { strip_ask(app, path); });
        return false;
    }
    if (shell::is_local_url(request.url)) {
        return true;
    }
    // The strip is our page and stays it: a link or a drop must not put another site under the controls.
    log()->warn("the strip may not go to {}", request.url);
    return false;
}

bool on_site_navigation(dictation::Engine& engine,
                        const std::string& site_origin,
                        const std::string& report_key,
                        const shell::NavigationRequest& request) {
    auto address = read_address(request.url);
    if (address && is_request(*address)) {
        // Written without its query, which carries the key.
        const std::string shown = address_shown(*address);
        // The query must equal the key text exactly, compared in its encoded form: with the key
        // "abc", "key=abc" passes, while "key=abc&x=1" is refused.
        const bool genuine = request.main_frame && !request.redirect &&
                             of_origin(request.document, site_origin) && address->has_query() &&
                             address->encoded_query() == "key=" + report_key;
        if (!genuine) {
            log()->warn("a page of another site asked for {}; ignored", shown);
            return false;
        }
        const std::string_view path = address->encoded_path();
        // Paths match exactly, so "/theme/dark/" counts as unknown. Whichever branch is taken, the
        // navigation is cancelled below.
        if (path == "/signed-out") {
            log()->info("the Orvane site's page at {} reported its sign-out; signing out", site_origin);
            on_signed_out(engine);
        } else if (path == "/theme/dark") {
            site_theme_reported(engine, "dark");
        } else if (path == "/theme/light") {
            site_theme_reported(engine, "light");
        } else {
            log()->warn("the Orvane page asked for {}, which is not a thing", shown);
        }
        return false;
    }
    // This test covers frames as well as the main frame, so it has to stay ahead of the early
    // return below, which lets frame loads through.
    if (!site_may_load(engine, request.url, request.main_frame)) {
        return false;
    }
    // Neither the program's own loads, nor a redirect or the history, is anyone's new navigation.
    if (!request.main_frame || request.by_program || request.redirect || request.history) {
        return true;
    }
    // Only the page the view shows (a document of its origin), or the user, moves the view: a frame of
    // another origin in it (an advertisement, a widget) would take it anywhere on the site, to its
    // sign-out too.
    auto shown = read_address(request.document);
    // When the shown document's address cannot be read there is no origin to compare with, so the
    // navigation then needs the user's click too.
    if (!shown || !of_origin(request.initiator, origin_of(*shown))) {
        if (!request.user_initiated) {
            log()->warn("{} asked to take the Orvane window to {} without the user's click; refused",
                        named_origin(request.initiator), address_shown(*address));
            return false;
        }
    }
    // Both ends are checked: a site document must have started the navigation, and the target must
    // be the sign-out path on the site's own origin. The query plays no part in the match. The
    // page still loads, while the program's own sign-out waits in the queue.
    if (of_origin(request.initiator, site_origin) && address->encoded_path() == SIGN_OUT_PATH &&
        origin_of(*address) == site_origin) {
        log()->info("the Orvane site's sign-out page was opened by {}; signing out", request.initiator);
        on_signed_out(engine);
    }
    return true;
}

void on_main(shell::App& app, std::function<void()> action) {
    app.runtime().spawn(post_later(app, std::move(action)), "a request of the Orvane window");
}

// Queued rather than called directly because `signed_out` closes the very window whose navigation
// callback may be running. The engine is captured by reference and must outlive the queued action.
void on_signed_out(dictation::Engine& engine) {
    on_main(engine.app, [&engine] { signed_out(engine); });
}

void strip_ask(shell::App& app, std::string_view path) {
    if (path == "/settings") {
        ui::show_main(app, "settings");
    } else if (path == "/minimize") {
        minimize(app);
    } else if (path == "/maximize") {
        toggle_maximize(app);
    } else if (path == "/width") {
        toggle_width(app);
    } else if (path == "/close") {
        close(app);
    } else {
        log()->warn("the strip asked for {}, which is not a thing", path);
    }
}

void minimize(shell::App& app) {
    window_action(app, [](shell::Window& w) { return w.minimize(); });
}

// A failure to read the state is passed on as the result, so `window_action` logs it and the
// window is left as it is.
void toggle_maximize(shell::App& app) {
    window_action(app, [](shell::Window& w) -> base::Result<void> {
        auto maximized = w.is_maximized();
        if (!maximized) {
            return tl::unexpected(maximized.error());
        }
        return *maximized ? w.unmaximize() : w.maximize();
    });
}

void close(shell::App& app) {
    window_action(app, [](shell::Window& w) { return w.request_close(); });
}

// Switches between a narrow and a wide window, choosing by the present width rather than by a
// stored flag, so it stays right after the user has resized the window by hand. The height is
// kept.
void toggle_width(shell::App& app) {
    auto window = app.window(std::string(LABEL));
    if (!window) {
        return;
    }
    const auto logical = logical_inner_size(*window);
    if (!logical) {
        return;
    }
    auto scale = window->scale_factor();
    auto physical = window->inner_size();
    if (!scale || !physical) {
        log()->warn("could not change the width of the Orvane window: {:#}",
                    !scale ? scale.error() : physical.error());
        return;
    }
    // Read before the resize and put back after it, so that a resize which moves the window does
    // not leave it elsewhere. If the position cannot be read, the window stays where the resize
    // put it.
    auto corner = window->outer_position();
    const double height = physical->height / *scale;
    // Sizes are remembered in logical units: a window 2560 pixels wide at scale 2 is stored as
    // 1280 and narrowed to 400. Widening uses the stored width once and clears it, never going
    // below NARROW_LIMIT; with nothing stored it uses FULL_WIDTH.
    const double width = REMEMBERED_WIDTH.with([&](std::optional<double>& remembered) {
        if (logical->width <= NARROW_LIMIT) {
            const double restored = remembered ? std::max(*remembered, NARROW_LIMIT) : FULL_WIDTH;
            remembered.reset();
            return restored;
        }
        remembered = physical->width / *scale;
        return NARROW_WIDTH;
    });
    if (auto sized = window->set_size({width, height}); !sized) {
        log()->warn("could not change the width of the Orvane window: {:#}", sized.error());
        return;
    }
    if (corner) {
        (void)window->set_outer_position(*corner);
    }
    lay_out(*window);
    // Measured again because the window may not have taken the size asked for; the strip is told
    // the width that resulted. An unreadable size counts as not narrow. The script tests for its
    // function first, so a strip page that has not defined it ignores the call.
    const auto now = logical_inner_size(*window);
    const bool narrow = now && now->width <= NARROW_LIMIT;
    (void)window->eval(
        fmt::format("window.__orvaneWidth && window.__orvaneWidth({});", narrow ? "true" : "false"),
        std::string(STRIP_LABEL));
}

// The local steps come first, so the user is signed out here without waiting for the service.
// `forget_account` hands back the session it removed, because the spawned task still needs it for
// the sign-out there.
void signed_out(dictation::Engine& engine) {
    std::optional<secrets::Session> session = commands::forget_account(engine);
    clear_site(engine.app);
    ui::show_main(engine.app, "sign-in");
    engine.app.runtime().spawn(commands::log_out(engine, std::move(session)), "the sign-out on the service");
}

void clear_site(shell::App& app) {
    forget_permissions(app);
    // The window goes first, so that its pages release the profile that holds the site's data.
    if (auto window = app.window(std::string(LABEL))) {
        (void)window->close();
    }
    // A failure is logged and not returned, so `signed_out` still goes on to show the sign-in
    // page.
    if (auto cleared = app.clear_view_data(std::string(SITE_LABEL)); !cleared) {
        log()->warn("could not clear the Orvane window's session: {:#}", cleared.error());
    }
}

} // namespace webapp
