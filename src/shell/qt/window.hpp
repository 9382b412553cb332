#pragma once

#include "shell/app.hpp"
#include "shell/page_bridge.hpp"

#include <QtCore/QPointer>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QWebEngineView;
class QWebEnginePage;
class QWebChannel;
class QWidget;
class QSize;

namespace shell {
class Responder;
}

namespace shell::qt {

class Bridge;
class QtApp;
class QtWindow;
class WindowWidget;

// One web view of a window, with its page, its channel to the native side and the listeners its current
// document registered. Main thread only.
class View {
  public:
    View(QtApp& app, QtWindow& window, const ViewSpec& plan, QWidget* parent);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const std::string& label() const { return label_; }
    std::string url() const;
    // True while the view shows a page of ours; checked afresh at every call and delivery.
    bool is_local() const;

    // Sends the event to the current document when it is ours and listens for it.
    void deliver(const std::string& event, const std::string& payload_json);
    void eval(const std::string& script);
    void load(const std::string& url);
    void show(bool focus);
    void set_bounds(LogicalPosition position, LogicalSize size);
    void clear_browsing_data();
    void layout(const QSize& window_size);
    void release(); // deletes the page before the profile goes

  private:
    void on_call(PageCall call);

    QtApp& app_;
    QtWindow& window_;
    std::string label_;
    bool fixed_bounds_ = false;
    LogicalPosition position_;
    QPointer<QWebEngineView> view_;
    QPointer<QWebEnginePage> page_;
    QPointer<Bridge> bridge_;

    // The calling document, the acceptance of its calls and its listeners.
    PageBridge page_bridge_;
    std::function<void(const std::string& event)> on_listen_;
};

class QtWindow final : public Window, public std::enable_shared_from_this<QtWindow> {
  public:
    // Main thread.
    QtWindow(QtApp& app, const WindowSpec& plan);
    ~QtWindow() override;

    std::string label() const override { return label_; }
    base::Result<void> show() override;
    base::Result<void> hide() override;
    base::Result<void> close() override;
    base::Result<void> request_close() override;
    base::Result<void> set_focus() override;
    base::Result<void> set_focusable(bool focusable) override;
    base::Result<void> unminimize() override;
    base::Result<bool> is_visible() const override;
    base::Result<bool> is_minimized() const override;
    base::Result<void> minimize() override;
    base::Result<void> maximize() override;
    base::Result<void> unmaximize() override;
    base::Result<bool> is_maximized() const override;
    base::Result<void> set_always_on_top(bool on) override;
    base::Result<double> scale_factor() const override;
    base::Result<PhysicalPosition> outer_position() const override;
    base::Result<PhysicalPosition> inner_position() const override;
    base::Result<void> set_outer_position(PhysicalPosition position) override;
    base::Result<std::string> theme() const override;
    base::Result<void> set_background_color(Rgba colour) override;
    base::Result<void> add_view(const ViewSpec& plan) override;
    std::vector<std::string> view_labels() const override;
    base::Result<void> navigate(const std::string& view, const std::string& url) override;
    void on_change(std::function<void(WindowChange)> listener) override;
    base::Result<PhysicalSize> inner_size() const override;
    base::Result<void> set_size(LogicalSize size) override;
    base::Result<void> set_position(LogicalPosition position) override;
    base::Result<std::uintptr_t> native_handle() const override;
    base::Result<void> eval(const std::string& script, const std::string& view) override;
    base::Result<void>
    set_view_bounds(const std::string& view, LogicalPosition position, LogicalSize size) override;
    base::Result<void> clear_browsing_data(const std::string& view) override;
    base::Result<void> set_theme(std::optional<std::string> theme) override;

    // Main thread.
    std::vector<View*> views() const;
    View* find_view(const std::string& label) const; // empty: the window's own view
    QWidget* widget() const;
    void on_close_request(QCloseEvent* event);
    void on_focus(bool focused);
    void on_resize();
    // Tells the change listeners; and a scale change when the window's scale differs from the last.
    void changed(WindowChange change);
    void check_scale();
    void start_dragging();
    void toggle_maximize();
    // Marks the window closed and hides it.
    void retire();
    // Releases the views (pages before their profiles) and deletes the widget.
    void teardown();
    bool is_closed() const { return closed_.load(); }

  private:
    // Posts `fn` to act on the widget; fails at once when the window is closed.
    base::Result<void> act(std::function<void(QtWindow&)> fn);
    template <class T> base::Result<T> query(std::function<base::Result<T>(const QtWindow&)> fn) const;
    void apply_theme(const std::optional<std::string>& theme);

    QtApp& app_;
    std::string label_;
    std::atomic<bool> closed_{false};
    QPointer<WindowWidget> widget_;
    std::vector<std::unique_ptr<View>> views_;
    std::vector<std::function<void(WindowChange)>> listeners_;
    double scale_ = 1.0;
    bool resizable_ = true;
};

} // namespace shell::qt
