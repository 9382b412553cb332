#pragma once

#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/qt/separate_profiles.hpp"
#include "shell/window_table.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QObject;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlSchemeHandler;

// The Qt implementation of the application handle. Internal to src/shell/.
namespace shell::qt {

class QtWindow;

struct Handlers {
    InvokeHandler invoke;
    SetupHook setup;
    WindowEventHook window_event;
};

// Registers our URL schemes with the web engine; must run before the QApplication exists. Idempotent.
void register_schemes();

class QtApp final : public App {
  public:
    // Needs a QApplication; call on the main thread.
    QtApp(Context context, Handlers handlers, std::vector<std::string> args);
    ~QtApp() override;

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

    // Main thread only.
    QWebEngineProfile* profile_for(const ViewSpec& plan);
    // Counts the page as a user of its profile while it lives (a wiped profile goes after its pages).
    void track_page(QWebEnginePage* page) { separate_profiles_.track(page); }
    void destroy_window(const std::string& label);
    void request_exit(std::optional<int> code);

    // The run-event hook; `run` sets it. Main thread.
    void set_run_hook(RunEventHook hook) { run_hook_ = std::move(hook); }
    // Runs the set-up hook and the loop; returns the exit code after the Exit event and the clean-up.
    int run(RunEventHook on_run_event);
    // Ends posting, closes every window and releases the web engine's profiles. Main thread; idempotent.
    void shutdown();

  private:
    Context context_;
    std::string channel_secret_;
    Handlers handlers_;
    std::vector<std::string> args_;
    std::thread::id main_thread_;
    RunEventHook run_hook_;

    mutable std::mutex post_mutex_;
    QObject* dispatcher_ = nullptr; // lives on the main thread; posted closures are queued to it

    WindowTable<QtWindow> windows_;

    std::unique_ptr<QObject> profile_owner_;
    QWebEngineProfile* pages_profile_ = nullptr;
    SeparateProfiles separate_profiles_;
    QWebEngineUrlSchemeHandler* scheme_handler_ = nullptr;
    QWebEngineUrlSchemeHandler* request_handler_ = nullptr;

    std::mutex runtime_mutex_;
    std::unique_ptr<base::Runtime> runtime_;

    bool restart_ = false;
    std::vector<std::string> restart_args_;
    std::string program_path_; // the program file as it was named at the start, for the restart
    bool shut_down_ = false;
};

} // namespace shell::qt
