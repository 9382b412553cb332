#include "webapp/site_policy.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/desktop_links.hpp"
#include "webapp/window.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace webapp {

namespace {

namespace urls = boost::urls;

auto log() { return base::log::logger("orvane_desktop_lib::webapp"); }

// The answers the user gave, and the requests waiting for the one question asked. Under `mutex`; the
// answers are told on the main thread.
struct Permissions {
    std::mutex mutex;
    std::map<shell::SitePermission, bool> answers;
    std::map<shell::SitePermission, std::vector<std::function<void(bool)>>> waiting;
    unsigned generation = 0; // a question answered after a sign-out answers nothing
};

Permissions& permissions(shell::App& app) {
    static std::mutex making;
    std::lock_guard lock(making);
    if (auto* kept = app.try_state<Permissions>()) {
        return *kept;
    }
    auto made = std::make_shared<Permissions>();
    app.manage(made);
    return *made;
}

// Where the window is: on screen (shown, not minimised), and whether it is the one the user works in.
struct Presence {
    bool shown = false;
    bool active = false;
};

Presence presence(shell::App& app) {
    auto window = app.window(std::string(LABEL));
    if (!window) {
        return {};
    }
    auto visible = window->is_visible();
    auto minimized = window->is_minimized();
    auto active = window->is_active();
    return {visible && *visible && minimized && !*minimized, active && *active};
}

bool desktop_scheme(std::string_view scheme) { return scheme == "mailto" || scheme == "tel"; }

// What the question calls the permission: "your microphone".
std::string_view permission_text(shell::SitePermission permission) {
    switch (permission) {
    case shell::SitePermission::Microphone:
        return "your microphone";
    case shell::SitePermission::Camera:
        return "your camera";
    case shell::SitePermission::MicrophoneAndCamera:
        return "your microphone and camera";
    case shell::SitePermission::Notifications:
        return "notifications";
    case shell::SitePermission::Location:
        return "your location";
    case shell::SitePermission::Screen:
        return "your screen";
    case shell::SitePermission::ScreenWithSound:
        return "your screen and its sound";
    case shell::SitePermission::PointerLock:
        return "your mouse pointer";
    }
    return "a permission";
}

} // namespace

std::string make_report_key() { return base::random_hex(16); }

bool site_may_load(dictation::Engine& engine, const std::string& url, bool main_frame) {
    auto address = read_address(url);
    if (!address) {
        log()->warn("the Orvane window does not open an address it cannot read");
        return false;
    }
    const std::string scheme = base::to_lower_ascii(address->scheme());
    if (scheme == "http" || scheme == "https" || scheme == "blob") {
        return true;
    }
    // Frames of the site's pages are also made from about:blank, srcdoc and data: documents.
    if (scheme == "about" || (!main_frame && scheme == "data")) {
        return true;
    }
    if (desktop_scheme(scheme)) {
        engine.services.links->open(url);
        return false;
    }
    log()->warn("the Orvane window does not open {}: addresses", scheme);
    return false;
}

void site_new_window(dictation::Engine& engine,
                     const std::string& site_origin,
                     const shell::NewWindowRequest& request) {
    auto address = read_address(request.url);
    const std::string scheme = address ? base::to_lower_ascii(address->scheme()) : std::string();
    const std::string named =
        address ? std::string(address->scheme()) + ": address" : std::string("an unreadable address");
    // A page opens windows on its own only to pester: a pop-up, a flood of browser tabs, the mail program.
    if (!request.user_initiated) {
        log()->warn("the Orvane page asked for a new window at {} without the user's click; not opened",
                    named);
        return;
    }
    if (address && (scheme == "http" || scheme == "https")) {
        if (origin_of(*address) != site_origin) {
            engine.services.links->open(request.url);
            return;
        }
        // Only the site's own documents move the site's view; a frame of another origin (an
        // advertisement, a widget) would take the user to any page of the site, its sign-out too.
        if (!of_origin(request.opener, site_origin)) {
            log()->warn(
                "a frame of another site asked for a page of the Orvane site in a new window; not opened");
            return;
        }
        if (auto window = engine.app.window(std::string(LABEL))) {
            (void)window->navigate(std::string(SITE_LABEL), request.url);
        }
        return;
    }
    if (address && desktop_scheme(scheme)) {
        engine.services.links->open(request.url);
        return;
    }
    log()->warn("the Orvane page asked for a new window at {}; not opened", named);
}

bool site_may_download(const std::string& site_origin, const shell::NavigationRequest& request) {
    if (request.by_program || request.user_initiated || of_origin(request.initiator, site_origin)) {
        return true;
    }
    auto address = read_address(request.url);
    log()->warn("refused a download of {} that {} started without the user's click",
                address ? address_shown(*address) : std::string("an unreadable address"),
                named_origin(request.initiator));
    return false;
}

void site_download_ended(shell::App& app, const shell::DownloadEnd& end) {
    const auto slash = end.path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? end.path : end.path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : end.path.substr(0, slash);
    std::string notice;
    if (end.saved) {
        log()->info("a download of the Orvane page was saved to {}", end.path);
        notice = fmt::format("Saved {} in {}", name, folder);
    } else {
        notice = end.path.empty() ? fmt::format("Could not save the download: {}", end.error)
                                  : fmt::format("Could not save {}: {}", name, end.error);
    }
    if (auto window = app.window(std::string(LABEL))) {
        (void)window->eval(fmt::format("window.__orvaneNotice && window.__orvaneNotice({});",
                                       nlohmann::json(notice).dump(-1, ' ', false,
                                                                   nlohmann::json::error_handler_t::replace)),
                           std::string(STRIP_LABEL));
    }
}

void site_permission(dictation::Engine& engine,
                     const std::string& site_origin,
                     const std::string& origin,
                     shell::SitePermission permission,
                     std::function<void(bool)> answer) {
    if (!of_origin(origin, site_origin)) {
        log()->warn("refused {} to {}, which is not the Orvane site", permission_text(permission), origin);
        answer(false);
        return;
    }
    Permissions& kept = permissions(engine.app);
    const Presence window = presence(engine.app);
    unsigned generation = 0;
    {
        std::unique_lock lock(kept.mutex);
        // A request the user did not see coming (the window hidden, or behind another program's) is one
        // they might answer by accident, and one a kept answer must not serve unseen either: it is
        // refused. A question of ours on screen has taken the window's activation, and the next request
        // may follow it.
        if (!window.shown || (!window.active && kept.waiting.empty())) {
            lock.unlock();
            log()->warn("refused {} to the Orvane site while its window is not in front",
                        permission_text(permission));
            answer(false);
            return;
        }
        if (auto it = kept.answers.find(permission); it != kept.answers.end()) {
            const bool allowed = it->second;
            lock.unlock();
            log()->info("{} {} to the Orvane site, as the user answered before", allowed ? "gave" : "refused",
                        permission_text(permission));
            answer(allowed);
            return;
        }
        auto& waiting = kept.waiting[permission];
        waiting.push_back(std::move(answer));
        if (waiting.size() > 1) {
            return; // the question is already asked
        }
        generation = kept.generation;
    }
    engine.services.prompt->ask(site_origin, std::string(permission_text(permission)),
                                [&app = engine.app, permission, generation](bool allowed) {
                                    Permissions& now = permissions(app);
                                    std::vector<std::function<void(bool)>> told;
                                    {
                                        std::lock_guard lock(now.mutex);
                                        if (now.generation != generation) {
                                            return; // signed out meanwhile: the request was refused then
                                        }
                                        now.answers[permission] = allowed;
                                        told = std::move(now.waiting[permission]);
                                        now.waiting.erase(permission);
                                    }
                                    log()->info("{} {} to the Orvane site, as the user answered",
                                                allowed ? "gave" : "refused", permission_text(permission));
                                    for (auto& tell : told) {
                                        tell(allowed);
                                    }
                                });
}

void forget_permissions(shell::App& app) {
    Permissions& kept = permissions(app);
    std::map<shell::SitePermission, std::vector<std::function<void(bool)>>> waiting;
    {
        std::lock_guard lock(kept.mutex);
        ++kept.generation;
        kept.answers.clear();
        waiting.swap(kept.waiting);
    }
    if (waiting.empty()) {
        return;
    }
    (void)app.post_main([waiting = std::move(waiting)] {
        for (const auto& [permission, told] : waiting) {
            for (const auto& tell : told) {
                tell(false);
            }
        }
    });
}

} // namespace webapp
