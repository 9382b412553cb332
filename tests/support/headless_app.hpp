#pragma once

#include "shell/app.hpp"
#include "support/eventually.hpp"

#include <condition_variable>
#include <deque>
#include <map>

namespace test {

// Everything a window was asked to do, in order ("show", "hide", "set_size 830x132", ...).
struct WindowRecord {
    shell::WindowSpec plan;
    std::vector<std::string> calls;
    bool visible = false;
    bool closed = false;
    double scale = 1.0;
    shell::PhysicalPosition position;
    shell::PhysicalSize size;
    bool fail_queries = false; // scale, position and size queries fail
    bool minimized = false;
    bool active = false; // the desktop's active window: from set_focus while shown until hidden
    bool maximized = false;
    std::int32_t inset = 0; // the client area's top below the outer position (physical)
    std::string system_theme = "dark";
    bool fail_theme = false;
    std::optional<shell::Rgba> background;
    bool fail_background = false;
    bool fail_handle = false;
    std::vector<std::string> fail_views;  // add_view of these labels fails
    std::vector<std::string> fail_bounds; // set_view_bounds of these labels fails
    bool fail_actions = false;            // minimise, maximise, close request and resize fail
    std::vector<std::function<void(shell::WindowChange)>> listeners;
};

// An App without a display: posted closures wait in a queue until the test pumps it, events and window
// calls are recorded. The test thread counts as the main thread.
class HeadlessApp final : public shell::App {
  public:
    // With fakes of every platform object that nobody looks at, and no login item.
    HeadlessApp();
    explicit HeadlessApp(platform::Services services);
    ~HeadlessApp() override;

    bool post_main(std::function<void()> fn) override;
    bool is_main_thread() const override;
    base::Result<void> emit(const std::string& event, const nlohmann::json& payload) override;
    base::Result<void>
    emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) override;
    std::shared_ptr<shell::Window> window(const std::string& label) const override;
    base::Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowSpec& plan) override;
    std::vector<std::string> window_labels() const override;
    base::Result<std::shared_ptr<shell::Tray>> create_tray(shell::TraySpec plan) override;
    std::vector<shell::Monitor> monitors() const override;
    std::optional<shell::Monitor> primary_monitor() const override;
    std::optional<shell::PhysicalPosition> cursor_position() const override;
    void exit(int code) override;
    void restart(std::vector<std::string> args) override;
    std::vector<std::string> args() const override;
    base::Runtime& runtime() override { return *runtime_; }
    base::Result<void> clear_view_data(const std::string& view_label) override;
    // The labels clear_view_data was called with, in order; " while shown" follows one that an open
    // window still showed.
    std::vector<std::string> cleared_view_data() const;

    // Runs the queued closures (and those they queue) on the calling thread; returns how many ran.
    std::size_t pump();
    // Pumps until `done` holds or the time runs out; true when it held.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = EVENT_LIMIT);

    struct Event {
        std::string target; // empty for every page
        std::string name;
        nlohmann::json payload;
    };
    std::vector<Event> events() const;
    std::vector<Event> events_named(const std::string& name) const;
    void clear_events();

    // Plays the window's page registering its listener for the event: runs the views' `on_listen`
    // callbacks on the calling thread. False when there is no such window.
    bool listen(const std::string& label, const std::string& event);

    // Plays a navigation of a view: its handler's answer, or nothing when the view has none.
    std::optional<bool>
    navigate_view(const std::string& label, const std::string& view, const shell::NavigationRequest& request);
    // Tells the window's change listeners, on the calling thread.
    void change_window(const std::string& label, shell::WindowChange change);

    // Window records by label (a copy).
    std::optional<WindowRecord> window_record(const std::string& label) const;
    void edit_window(const std::string& label, const std::function<void(WindowRecord&)>& fn);

    // Scripting.
    std::vector<shell::Monitor> monitors_;
    std::optional<std::size_t> primary_index_ = 0;
    std::optional<shell::PhysicalPosition> cursor_;
    bool fail_create_window_ = false;
    // Makes the tray in place of the headless one, which accepts every relabel.
    std::function<base::Result<std::shared_ptr<shell::Tray>>(shell::TraySpec)> make_tray_;
    std::vector<std::string> fail_view_labels_; // windows created from now on fail adding these views
    bool fail_queries_ = false;                 // windows created from now on fail their queries
    std::vector<std::string> args_;
    std::optional<int> exit_code_;
    std::optional<std::vector<std::string>> restarted_with_;

    struct Shared;

  private:
    // The views of the window while it is open (copies, so that their callbacks run without the lock).
    std::optional<std::vector<shell::ViewSpec>> open_views(const std::string& label) const;

    std::shared_ptr<Shared> shared_;
    std::unique_ptr<base::Runtime> runtime_;
};

} // namespace test
