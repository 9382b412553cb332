#pragma once

#include "base/error.hpp"
#include "base/runtime.hpp"
#include "shell/app.hpp"
#include "state/engine.hpp"

#include <boost/url/url.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The web-application window: the service's own web application (the site) in a window of the program,
// under the control strip (our page "strip.html") that stands in for the title bar.
namespace webapp {

inline constexpr std::string_view LABEL = "webapp";
inline constexpr std::string_view STRIP_LABEL = "webapp-strip";
inline constexpr std::string_view SITE_LABEL = "webapp-site";
inline constexpr double STRIP_HEIGHT = 40;
// A window at most this wide (logical pixels) counts as narrow.
inline constexpr double NARROW_LIMIT = 408;

// Opens or raises the window, at the site's page `path` when given. A missing window is built at the
// service's one-time sign-in address (asked for at most durations().webapp_sign_in), else at the page,
// else at the base address; only addresses of the base address's host are loaded. A sign-in or sign-out
// while the address is asked for builds nothing (false). One open runs at a time: a second waits for the
// first's window. True when a window is up afterwards. Async worker.
base::Task<bool> open(dictation::Engine& engine, std::optional<std::string> path);

// Builds the window at the base address when it is missing, then shows, unminimises and focuses it and
// lays its views out. False when it could not be built (logged).
bool show(dictation::Engine& engine);

// Creates the hidden window with its strip and its site view at `address`. A failure after the window
// exists destroys it again, so that the next open builds it afresh.
base::Result<std::shared_ptr<shell::Window>> build(dictation::Engine& engine,
                                                   const boost::urls::url& address);

// The service's sign-in address for the site, or nothing (no account, no token, a refusal: logged).
base::Task<std::optional<boost::urls::url>> sign_in_address(dictation::Engine& engine,
                                                            std::optional<std::string> path);

// The setting `base_url` as an absolute address.
base::Result<boost::urls::url> base_address(dictation::Engine& engine);
// `path` resolved against the base address as a URL reference.
base::Result<boost::urls::url> page_address(dictation::Engine& engine, std::string_view path);

// True for an address the site view may be opened at: https, or http to a loopback host, on the
// base address's host and port (the scheme's own when none is written).
bool on_site(const boost::urls::url_view& address, const boost::urls::url_view& base);
// "scheme://host[:port]" as a document's `location.origin` gives it.
std::string origin_of(const boost::urls::url_view& address);
// An absolute address read as a URI; nothing when it is not one.
std::optional<boost::urls::url_view> read_address(std::string_view address);
// Whether the address or origin (as a navigation names its initiator) is of `origin`, port included.
bool of_origin(std::string_view address, const std::string& origin);
// An origin for the log: as given, or "a page it could not name" when empty.
std::string named_origin(std::string_view origin);
// An address for the log, without its query and fragment, which may carry what is no one else's.
std::string address_shown(const boost::urls::url_view& address);

struct InnerSize {
    double width = 0;
    double height = 0;
};
// The inner size in logical pixels, or nothing when it cannot be read.
std::optional<InnerSize> logical_inner_size(const shell::Window& window);
// Where the views start (logical y): the height of a system title bar, 0 when there is none.
double top_inset(const shell::Window& window);
// Moves and sizes one child view; a failure is logged.
void place_view(shell::Window& window, std::string_view label, double y, double width, double height);
// Places the strip and the site view for the window's current size.
void lay_out(shell::Window& window);
// The window's change listener: lays the views out again after a resize or a change of scale.
void relayout_on_resize(shell::App& app, shell::WindowChange change);

// Gives the window the focus when it exists and is visible.
void focus_if_visible(shell::App& app);

// The strip's seed script.
std::string strip_seed(bool restores_next, std::string_view theme_expression);
// The script injected into the site: the theme setting (unforced), the sign-out watcher and the theme
// reporter, the last two for documents of `site_origin` only, their reports carrying `report_key`.
std::string
site_script(dictation::AppState& state, std::string_view site_origin, std::string_view report_key);

} // namespace webapp
