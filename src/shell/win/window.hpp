#pragma once

#include "shell/app.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell::win {

class WinApp;
class WinView;

// A top-level window of ours (one HWND) and its views. Every method may be called from any thread; the
// work runs on the main thread.
class WinWindow final : public Window, public std::enable_shared_from_this<WinWindow> {
  public:
    WinWindow(WinApp& app, const WindowSpec& plan);
    ~WinWindow() override;

    // Makes the native window and its views; main thread.
    base::Result<void> create(const WindowSpec& plan);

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
    base::Result<PhysicalSize> inner_size() const override;
    base::Result<void> set_size(LogicalSize size) override;
    base::Result<void> set_position(LogicalPosition position) override;
    base::Result<std::uintptr_t> native_handle() const override;
    base::Result<std::string> theme() const override;
    base::Result<void> set_background_color(Rgba colour) override;
    base::Result<void> add_view(const ViewSpec& plan) override;
    std::vector<std::string> view_labels() const override;
    base::Result<void> navigate(const std::string& view, const std::string& url) override;
    void on_change(std::function<void(WindowChange)> listener) override;
    base::Result<void> eval(const std::string& script, const std::string& view) override;
    base::Result<void>
    set_view_bounds(const std::string& view, LogicalPosition position, LogicalSize size) override;
    base::Result<void> clear_browsing_data(const std::string& view) override;
    base::Result<void> set_theme(std::optional<std::string> theme) override;

    // Main thread.
    std::vector<WinView*> views() const;
    WinView* find_view(const std::string& label) const; // empty: the window's own view
    std::uintptr_t hwnd() const { return hwnd_; }
    double scale() const;
    void start_dragging();
    void toggle_maximize();
    // The window procedure's share: answers a message, or nothing to leave it to the system.
    std::optional<std::intptr_t> handle(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
    // Marks the window closed and hides it.
    void retire();
    // Releases the views and destroys the native window.
    void teardown();
    bool is_closed() const { return closed_.load(); }

  private:
    base::Result<void> act(std::function<void(WinWindow&)> fn);
    template <class T> base::Result<T> query(std::function<base::Result<T>(const WinWindow&)> fn) const;
    void changed(WindowChange change);
    void layout_views();
    void paint_background(std::uintptr_t dc);
    // The outer size for a client area of `width` × `height` physical pixels at the window's DPI.
    std::pair<int, int> outer_for(int width, int height) const;

    WinApp& app_;
    std::string label_;
    std::atomic<bool> closed_{false};
    std::uintptr_t hwnd_ = 0;
    std::vector<std::unique_ptr<WinView>> views_;
    std::vector<std::function<void(WindowChange)>> listeners_;
    std::optional<Rgba> background_;
    std::optional<std::string> theme_;
    std::optional<LogicalSize> min_inner_size_;
    bool decorations_ = true;
    bool resizable_ = true;
    bool focusable_ = true;
    bool activate_on_show_ = true;
    unsigned dpi_ = 96;
};

} // namespace shell::win
