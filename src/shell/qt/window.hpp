#pragma once

#include "shell/app.hpp"

#include <QtCore/QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCloseEvent;
class QWidget;

namespace shell::qt {

class QtApp;
class View;
class WindowWidget;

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
    base::Result<bool> is_active() const override;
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
    // The one writer of the widget's style sheet: the background colour when one was set, else the
    // theme's, so that neither call undoes the other.
    void restyle();

    QtApp& app_;
    std::string label_;
    std::atomic<bool> closed_{false};
    QPointer<WindowWidget> widget_;
    std::vector<std::unique_ptr<View>> views_;
    std::vector<std::function<void(WindowChange)>> listeners_;
    std::optional<Rgba> background_;
    std::optional<std::string> theme_; // "dark" or "light" hints the background; anything else does not
    double scale_ = 1.0;
    bool resizable_ = true;
};

} // namespace shell::qt
