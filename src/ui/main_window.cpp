#include "ui/main_window.hpp"

#include "base/guarded.hpp"
#include "base/log.hpp"
#include "shell/app.hpp"
#include "shell/local_origin.hpp"
#include "theme/reported_theme.hpp"

#include <fmt/format.h>

#include <memory>

namespace ui {

namespace {

std::shared_ptr<spdlog::logger> log() {
    static auto logger = base::log::logger("orvane_desktop_lib::ui");
    return logger;
}

// The main page as this module knows it: whether it listens for routes yet, and the route it is to
// receive once it does. Touched on the main thread only; the lock keeps that honest if the framework ever
// calls from elsewhere.
struct MainPage {
    struct Load {
        bool listening = false;
        std::optional<std::string> pending_route;
    };
    base::Guarded<Load> load;
};

void navigate(shell::App& app, const std::string& route) {
    (void)app.emit(std::string(NAVIGATE_EVENT), route); // nobody to tell is no failure
}

shell::WindowSpec main_window_spec(shell::App& app, const std::shared_ptr<MainPage>& page) {
    shell::ViewSpec view;
    view.label = std::string(MAIN_LABEL);
    view.url = "index.html";
    // Only a theme the service's site reported overrides the account's own.
    view.init_scripts.push_back(main_seed_from_report(webapp::REPORTED_THEME.get()));
    // The page registers its listeners one after another once it has loaded: a route sent before it
    // listens for routes would be lost.
    view.on_navigation = shell::only_our_pages(std::string(MAIN_LABEL));
    view.accept_drops = false;
    view.on_listen = [&app, weak = std::weak_ptr<MainPage>(page)](const std::string& event) {
        auto page = weak.lock();
        if (!page || event != NAVIGATE_EVENT) {
            return;
        }
        auto route = page->load.with([](MainPage::Load& load) {
            load.listening = true;
            return std::exchange(load.pending_route, std::nullopt);
        });
        if (route) {
            navigate(app, *route);
        }
    };

    shell::WindowSpec plan;
    plan.label = std::string(MAIN_LABEL);
    plan.title = "Orvane";
    plan.inner_size = {560, 720};
    plan.min_inner_size = shell::LogicalSize{460, 560};
    plan.views.push_back(std::move(view));
    return plan;
}

void show_on_main(shell::App& app, std::optional<std::string> route) {
    auto window = app.window(std::string(MAIN_LABEL));
    auto page = app.try_state<MainPage>();
    if (!window) {
        auto fresh = std::make_shared<MainPage>();
        auto built =
            base::with_context(app.create_window(main_window_spec(app, fresh)), "creating the main window");
        if (!built) {
            log()->error("could not open the main window: {:#}", built.error());
            return;
        }
        app.manage(fresh);
        page = fresh.get();
        window = std::move(*built);
    }
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    if (!route) {
        return;
    }
    // A page that does not listen for routes yet: keep the route until it does.
    bool held = page != nullptr && page->load.with([&](MainPage::Load& load) {
        if (load.listening) {
            return false;
        }
        load.pending_route = route;
        return true;
    });
    if (!held) {
        navigate(app, *route);
    }
}

} // namespace

void show_main(shell::App& app, std::optional<std::string> route) {
    if (app.is_main_thread()) {
        show_on_main(app, std::move(route));
        return;
    }
    app.post_main([&app, route = std::move(route)]() mutable { show_on_main(app, std::move(route)); });
}

void focus_remaining_window(shell::App& app) {
    if (auto main = app.window(std::string(MAIN_LABEL))) {
        auto visible = main->is_visible();
        if (visible && *visible) {
            return;
        }
    }
    focus_if_visible(app, WEBAPP_LABEL);
}

void focus_if_visible(shell::App& app, std::string_view label) {
    auto window = app.window(std::string(label));
    if (!window) {
        return;
    }
    auto visible = window->is_visible();
    if (visible && *visible) {
        (void)window->set_focus();
    }
}

std::string main_seed_from_report(const std::optional<std::string>& reported_theme) {
    const bool known = reported_theme == "dark" || reported_theme == "light";
    return fmt::format("window.__orvaneSeed = {{ theme: {} }};",
                       known ? "'" + *reported_theme + "'" : "null");
}

} // namespace ui
