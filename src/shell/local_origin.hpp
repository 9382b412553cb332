#pragma once

#include <functional>
#include <string>
#include <string_view>

// The local origin the embedded pages are served from, and the scheme pages and injected site scripts
// navigate to when they ask the native side for something.
namespace shell {

struct NavigationRequest;

inline constexpr std::string_view LOCAL_SCHEME = "orvane";
inline constexpr std::string_view LOCAL_HOST = "localhost";
inline constexpr std::string_view REQUEST_SCHEME = "orvane-desktop";

// The address of an embedded page ("overlay.html" → "orvane://localhost/overlay.html"); an address that
// already has a scheme is returned as it is.
std::string page_url(std::string_view path);

// True for an address of our local origin, that is a page served from the embedded assets.
bool is_local_url(std::string_view url);

// Whether a view's main frame may go from the document at `current` (empty before the first) to
// `target`: a document of another origin may not bring a page of ours into its view, by going back, a
// redirect or a script; only the program's own loads (`by_program`) may.
bool may_navigate(std::string_view current, std::string_view target, bool by_program);

// Whether a view lets a navigation go ahead. A frame's goes ahead unless the view judges its frames too
// (`frames_judged`, a foreign view), when the handler decides; the main frame's only when `may_navigate`
// allows it (a refusal is logged), and then when the handler (if any) allows it. Main thread.
bool judge_navigation(const NavigationRequest& request,
                      const std::function<bool(const NavigationRequest& request)>& handler,
                      bool frames_judged);

// The navigation handler of a view that shows our pages only (the main window, the dictation bar):
// every navigation to another address is cancelled and logged, so that neither a dropped link nor a
// change of `location` puts another site where our page was. Main thread.
std::function<bool(const NavigationRequest& request)> only_our_pages(std::string view_label);

} // namespace shell
