#pragma once

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/win/web_view.hpp"
#include "shell/window_table.hpp"

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The Win32 implementation of the application handle. Internal to src/shell/.
namespace shell::win {

class WinWindow;

struct Handlers {
    InvokeHandler invoke;
    SetupHook setup;
    WindowEventHook window_event;
};

// The schemes every environment of the process registers (the runtime fixes them for the life of its
// browser process): our local origin, and the scheme pages ask the native side by.
std::vector<SchemeRegistration> our_schemes();

class WinApp final : public App {
  public:
    // On the main thread, which is a single-threaded COM apartment and runs the message loop.
    WinApp(Context context,
           Handlers handlers,
           std::vector<std::string> args,
           std::unique_ptr<WebViewEngine> engine,
           std::optional<std::string> data_folder);
    ~WinApp() override;

    bool post_main(std::function<void()> fn) override;
    bool is_main_thread() const override;
    base::Result<void> emit(const std::string& event, const nlohmann::json& payload) override;
    base::Result<void>
    emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
    std::shared_ptr<Window> window(const std::string& label) const override;
    base::Result<std::shared_ptr<Window>> create_window(const WindowSpec& plan) override;
    std::vector<std::string> window_labels() const override;
    base::Result<std::shared_ptr<Tray>> create_tray(TraySpec plan) override;
    std::vector<Monitor> monitors() const override;
    std::optional<Monitor> primary_monitor() const override;
    std::optional<PhysicalPosition> cursor_position() const override;
    void exit(int code) override;
    void restart(std::vector<std::string> args) override;
    std::vector<std::string> args() const override;
    base::Runtime& runtime() override;
    base::Result<void> clear_view_data(const std::string& view_label) override;

    // Runs `fn` on the main thread and waits for its value; directly when called there. Fails when the
    // loop has ended, without running `fn`.
    template <class T> base::Result<T> on_main(std::function<base::Result<T>()> fn) {
        if (is_main_thread()) {
            return fn();
        }
        auto promise = std::make_shared<std::promise<base::Result<T>>>();
        auto future = promise->get_future();
        if (!post_main([promise, fn = std::move(fn)] { promise->set_value(fn()); })) {
            return base::fail("the event loop has ended");
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            return base::fail("the event loop has ended"); // the closure was dropped unrun
        }
    }

    const Context& context() const { return context_; }
    // The secret only documents of our own pages are given; a page call must carry it. New each run.
    const std::string& channel_secret() const { return channel_secret_; }
    const Handlers& handlers() const { return handlers_; }
    WebViewEngine& engine() { return *engine_; }
    // The engine profile of a view: ours for our pages, one of its own for a view with browsing data of
    // its own, kept across runs until its data is cleared. Main thread.
    std::string profile_for(const ViewSpec& plan);

    // Main thread.
    void destroy_window(const std::string& label);
    void request_exit(std::optional<int> code);
    // Runs `fn` when the application shuts down (the tray takes its icon away). Main thread.
    void at_shutdown(std::function<void()> fn) { at_shutdown_.push_back(std::move(fn)); }
    // Runs the queued closures; the dispatcher window calls it.
    void drain();

    // Runs the set-up hook and the loop; returns the exit code after the Exit event and the clean-up.
    int run(RunEventHook on_run_event);
    // Ends posting, closes every window. Main thread; idempotent.
    void shutdown();

  private:
    Context context_;
    std::string channel_secret_;
    Handlers handlers_;
    std::vector<std::string> args_;
    std::unique_ptr<WebViewEngine> engine_;
    std::optional<std::string> data_folder_;
    std::thread::id main_thread_;
    RunEventHook run_hook_;

    mutable std::mutex post_mutex_;
    std::uintptr_t dispatcher_ = 0; // a message-only window of the main thread (HWND)
    std::deque<std::function<void()>> posted_;

    WindowTable<WinWindow> windows_;

    std::mutex runtime_mutex_;
    std::unique_ptr<base::Runtime> runtime_;

    std::vector<std::function<void()>> at_shutdown_;
    bool restart_ = false;
    std::vector<std::string> restart_args_;
    std::wstring program_path_;
    bool shut_down_ = false;
};

} // namespace shell::win
