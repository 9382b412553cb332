#pragma once

#include "shell/win/win_app.hpp"
#include "support/eventually.hpp"
#include "support/stand_in_web_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace test {

// The Windows layer on this thread, with the stand-in engine in the adapter's place and a few pages of
// ours. The test thread is the main thread: `pump_until` runs its message loop.
class WinLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        auto assets = std::make_shared<shell::MemoryAssetTable>(
            std::vector<shell::MemoryAssetTable::Entry>{
                {"/index.html",
                 "<!doctype html><html><head><title>main</title></head><body></body></html>",
                 {}},
                {"/strip.html", "<html><head></head><body>strip</body></html>", {}},
                {"/assets/main.js", "console.log(1);", {}},
            },
            std::vector<std::string>{"'sha256-main'"});
        shell::Context context;
        context.content_security_policy = "default-src 'self'";
        context.assets = assets;
        context.grants = {{"event:listen", {"main"}, {}},
                          {"window:start_dragging", {"main"}, {"webapp-strip"}}};
        shell::win::Handlers handlers;
        handlers.invoke = [this](shell::Invoke& call) {
            if (call.command != "account") {
                return false;
            }
            invoked.push_back(call.command + " from " + call.window + "/" + call.view);
            call.responder->resolve(R"({"email":null})");
            return true;
        };
        handlers.window_event = [this](shell::App&, shell::Window& window, shell::WindowEvent& event) {
            if (event.kind == shell::WindowEvent::Kind::Focused ||
                event.kind == shell::WindowEvent::Kind::Unfocused) {
                return;
            }
            window_events.push_back(window.label() + " " + std::to_string(static_cast<int>(event.kind)));
            if (event.kind == shell::WindowEvent::Kind::CloseRequested && keep_open) {
                event.prevent_close();
            }
        };
        auto engine = std::make_unique<StandInEngine>(
            [this](std::function<void()> fn) { app->post_main(std::move(fn)); });
        this->engine = engine.get();
        app = std::make_unique<shell::win::WinApp>(std::move(context), std::move(handlers),
                                                   std::vector<std::string>{}, std::move(engine),
                                                   data_folder());
    }

    void TearDown() override { app.reset(); }

    // Where the layer keeps the engine's data: nowhere, unless a test's fixture says.
    virtual std::optional<std::string> data_folder() const { return std::nullopt; }

    // Runs the thread's messages until `done` holds or the time runs out; true when it held.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = EVENT_LIMIT) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            MSG message{};
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }
    // Runs what is queued now (and what that queues) without waiting for anything else.
    void pump() {
        for (int i = 0; i < 5; ++i) {
            pump_until([] { return false; }, std::chrono::milliseconds(0));
        }
    }

    shell::WindowSpec page_window(const std::string& label, const std::string& page = "index.html") {
        shell::WindowSpec plan;
        plan.label = label;
        plan.title = "Orvane";
        plan.inner_size = {400, 300};
        shell::ViewSpec view;
        view.url = page;
        plan.views.push_back(view);
        return plan;
    }

    // The web application's window, its one view the site's: foreign, with browsing data of its own.
    shell::WindowSpec site_window() {
        auto plan = page_window("webapp", "https://app.example.com/");
        plan.views[0].label = "webapp-site";
        plan.views[0].foreign = true;
        plan.views[0].separate_profile = true;
        return plan;
    }

    // The window's view with the label, once the engine has made it and its first document is in.
    std::shared_ptr<StandInView> loaded_view(const std::string& profile, std::size_t index = 0) {
        std::shared_ptr<StandInView> found;
        pump_until([&] {
            std::size_t seen = 0;
            for (const auto& view : engine->views()) {
                if (view->options().profile == profile && seen++ == index) {
                    found = view;
                }
            }
            return found && !found->url().empty();
        });
        return found;
    }

    HWND hwnd_of(const std::string& label) {
        auto handle = app->window(label)->native_handle();
        return handle ? reinterpret_cast<HWND>(*handle) : nullptr;
    }

    StandInEngine* engine = nullptr;
    std::unique_ptr<shell::win::WinApp> app;
    std::vector<std::string> invoked;
    std::vector<std::string> window_events;
    bool keep_open = false;
};

} // namespace test
