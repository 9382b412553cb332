/*
 * Implements one top-level window and the web views inside it, bridging calls from any thread and
 * messages from the system. Changes go through `act`, which runs at once on the main thread and is
 * queued from elsewhere; questions go through `query`, which waits for the main thread's answer.
 * System messages reach `handle` through the pointer stored in the native window, and from there
 * lead to view layout, change listeners and the application's event hook. Sizes given in logical
 * pixels are multiplied by the current scale, kept in `dpi_`. Closing has two steps: `retire`
 * hides the window and refuses new calls, `teardown` later releases the views and the native
 * window.
 */
#include "shell/win/window.hpp"

#include "platform/windows/utf16.hpp"
#include "shell/win/icon.hpp"
#include "shell/win/view.hpp"
#include "shell/win/win_app.hpp"

#include <algorithm>
#include <cmath>

#include <windows.h>

#include <dwmapi.h>
#include <windowsx.h>

namespace shell::win {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"OrvaneWindow";
// Newer than the cross compiler's dwmapi.h.
constexpr DWORD USE_IMMERSIVE_DARK_MODE = 20;
// How far in from the edge of a window without a frame a press resizes it (logical pixels).
constexpr int RESIZE_EDGE = 6;

HWND hwnd_of(std::uintptr_t handle) { return reinterpret_cast<HWND>(handle); }

// The object arrives as the creation parameter and is stored at WM_NCCREATE. Messages sent before
// that, or after `teardown` has cleared the pointer, find null and get the default treatment.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* window = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window != nullptr) {
        if (auto answer = window->handle(message, wparam, lparam)) {
            return static_cast<LRESULT>(*answer);
        }
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Registered once per process for all windows. The class names no background brush; erasing is
// answered by `paint_background`. The two redraw styles repaint the whole client area when its
// width or height changes.
void register_class() {
    static const ATOM registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        wc.lpszClassName = WINDOW_CLASS;
        return RegisterClassExW(&wc);
    }();
    static_cast<void>(registered);
}

// Rounds to the nearest pixel, halves away from zero: 6 logical pixels at scale 1.25 are 7.5 and
// become 8.
int round_px(double value) { return static_cast<int>(std::lround(value)); }

// The system's app theme (Settings › Personalisation › Colours): light unless it says dark.
std::string system_theme() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    // A missing value or a failed read counts as light; only a value of 0 that was really read
    // means dark.
    return status == ERROR_SUCCESS && light == 0 ? "dark" : "light";
}

// COLORREF has no alpha, so just the three colour channels are carried over.
COLORREF colour_of(Rgba colour) { return RGB(colour.red, colour.green, colour.blue); }

} // namespace

// A window that takes no activation is not activated when shown either, even if the plan asks for
// focus.
WinWindow::WinWindow(WinApp& app, const WindowSpec& plan)
    : app_(app), label_(plan.label), theme_(plan.theme), min_inner_size_(plan.min_inner_size),
      decorations_(plan.decorations), resizable_(plan.resizable), focusable_(plan.focusable),
      activate_on_show_(plan.focused && plan.focusable) {}

WinWindow::~WinWindow() { teardown(); }

// Main thread, on an object already owned by a shared pointer. The window is made hidden and
// without a size, then measured, filled with its views and shown last, so the earlier steps are
// not seen on screen. An error may leave it half built; the destructor clears that up.
base::Result<void> WinWindow::create(const WindowSpec& plan) {
    register_class();
    DWORD style = WS_CLIPCHILDREN;
    if (decorations_) {
        style |= WS_OVERLAPPEDWINDOW;
        if (!resizable_) {
            // Without these two bits the frame can no longer be dragged to a new size and the
            // maximise button is disabled.
            style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
        }
    } else {
        // A frameless window that may be resized still carries WS_THICKFRAME: the system's own
        // sizing depends on it, while WM_NCCALCSIZE removes the border it would draw.
        style |= WS_POPUP | WS_MINIMIZEBOX | (resizable_ ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0);
    }
    DWORD ex_style = 0;
    if (plan.always_on_top) {
        ex_style |= WS_EX_TOPMOST;
    }
    if (plan.skip_taskbar) {
        // Tool windows get no taskbar button.
        ex_style |= WS_EX_TOOLWINDOW;
    }
    if (!plan.focusable) {
        ex_style |= WS_EX_NOACTIVATE;
    }
    const std::wstring title = platform::windows::to_utf16(plan.title);
    // Width and height are 0 because the scale is known only once the window exists on a monitor;
    // the real size follows below. `this` is picked up by `window_proc` while the call is still
    // running.
    HWND hwnd = CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, 0,
                                0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (hwnd == nullptr) {
        return base::failf("CreateWindowExW failed ({})", GetLastError());
    }
    hwnd_ = reinterpret_cast<std::uintptr_t>(hwnd);
    // Every window shows the configuration's default window icon; made once, kept for the process.
    static const auto icon = reinterpret_cast<HICON>(icon_from_png(app_.context().default_window_icon_png));
    if (icon != nullptr) {
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    // 96 is the floor, so a failed query, which returns 0, gives scale 1 and not a window of no
    // size.
    dpi_ = std::max(GetDpiForWindow(hwnd), 96u);
    if (plan.transparent) {
        // The client area is glass where nothing paints: the views draw the window's whole picture.
        const MARGINS all{-1, -1, -1, -1};
        DwmExtendFrameIntoClientArea(hwnd, &all);
    }
    if (theme_) {
        const BOOL dark = *theme_ == "dark" ? TRUE : FALSE;
        DwmSetWindowAttribute(hwnd, USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
    }
    // The plan gives the client area. At 144 DPI, 800 by 600 becomes 1200 by 900 physical pixels,
    // and `outer_for` then adds the frame, if there is one.
    const auto [width, height] =
        outer_for(round_px(plan.inner_size.width * scale()), round_px(plan.inner_size.height * scale()));
    UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    int x = 0;
    int y = 0;
    if (plan.center) {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info);
        // Midpoint of the work area, which leaves out the taskbar. For a work area from 1920 to
        // 3840 and a width of 1200, x is (1920 + 3840 - 1200) / 2 = 2280, that is 360 pixels free
        // on either side.
        x = (info.rcWork.left + info.rcWork.right - width) / 2;
        y = (info.rcWork.top + info.rcWork.bottom - height) / 2;
    } else {
        flags |= SWP_NOMOVE;
    }
    // A window without a frame takes its new client area from WM_NCCALCSIZE, answered at the next move.
    SetWindowPos(hwnd, nullptr, x, y, width, height, flags | SWP_FRAMECHANGED);
    // After the sizing, so each view is laid out at the window's final size straight away.
    for (const ViewSpec& view : plan.views) {
        if (auto added = add_view(view); !added) {
            return added;
        }
    }
    if (plan.visible) {
        ShowWindow(hwnd, activate_on_show_ ? SW_SHOW : SW_SHOWNOACTIVATE);
    }
    return {};
}

double WinWindow::scale() const { return dpi_ / 96.0; }

std::pair<int, int> WinWindow::outer_for(int width, int height) const {
    if (!decorations_) {
        return {width, height}; // no frame: the client area is the whole window
    }
    HWND hwnd = hwnd_of(hwnd_);
    RECT rect{0, 0, width, height};
    // Uses the styles the native window has now, since `set_focusable` and `set_always_on_top` can
    // change them after creation. FALSE says there is no menu bar.
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi_);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// The handle and the views stay valid: the caller may be inside a handler of one of them, and
// `teardown` does the rest later.
void WinWindow::retire() {
    closed_ = true;
    if (hwnd_ != 0) {
        ShowWindow(hwnd_of(hwnd_), SW_HIDE);
    }
}

// May run more than once, for example from `shutdown`, from a queued closure and from the
// destructor: the later calls find no views and a zero handle.
void WinWindow::teardown() {
    closed_ = true;
    for (auto& view : views_) {
        // Released while the native window still exists, since it is what they live in.
        view->release();
    }
    views_.clear();
    if (hwnd_ != 0) {
        HWND hwnd = hwnd_of(std::exchange(hwnd_, 0));
        // DestroyWindow sends messages synchronously. With the pointer cleared they no longer
        // reach this object, which may be in the middle of its destructor.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
}

// From another thread, success means the closure was queued; what happens inside it is not
// reported. On the main thread it has already run on return.
base::Result<void> WinWindow::act(std::function<void(WinWindow&)> fn) {
    if (closed_) {
        return base::fail("the window was closed");
    }
    if (app_.is_main_thread()) {
        fn(*this);
        return {};
    }
    std::weak_ptr<WinWindow> weak = weak_from_this();
    // A weak pointer, so queued work does not keep a closed window alive. The window may also have
    // been closed between posting and running, hence the second look at `closed_`.
    if (!app_.post_main([weak, fn = std::move(fn)] {
            if (auto self = weak.lock(); self && !self->closed_) {
                fn(*self);
            }
        })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

template <class T>
base::Result<T> WinWindow::query(std::function<base::Result<T>(const WinWindow&)> fn) const {
    if (closed_) {
        return base::fail("the window was closed");
    }
    std::weak_ptr<const WinWindow> weak = weak_from_this();
    return app_.on_main<T>([weak, fn = std::move(fn)]() -> base::Result<T> {
        auto self = weak.lock();
        if (!self || self->closed_ || self->hwnd_ == 0) {
            return base::fail("the window was closed");
        }
        return fn(*self);
    });
}

base::Result<void> WinWindow::show() {
    return act([](WinWindow& w) {
        ShowWindow(hwnd_of(w.hwnd_), w.activate_on_show_ ? SW_SHOW : SW_SHOWNOACTIVATE);
    });
}

base::Result<void> WinWindow::hide() {
    return act([](WinWindow& w) { ShowWindow(hwnd_of(w.hwnd_), SW_HIDE); });
}

// Closes without asking: the hook gets no CloseRequested event. `request_close` is the way that
// can be refused.
base::Result<void> WinWindow::close() {
    if (closed_) {
        return base::fail("the window was closed");
    }
    if (app_.is_main_thread()) {
        app_.destroy_window(label_); // at once, so that a window of the same label can follow it
        return {};
    }
    std::string label = label_;
    WinApp* app = &app_;
    if (!app_.post_main([app, label] { app->destroy_window(label); })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

base::Result<void> WinWindow::request_close() {
    // Posted, not sent, so the hook runs on a later message and not inside the caller's own stack.
    return act([](WinWindow& w) { PostMessageW(hwnd_of(w.hwnd_), WM_CLOSE, 0, 0); });
}

base::Result<void> WinWindow::set_focus() {
    return act([](WinWindow& w) {
        // A window that takes no activation is never given the focus (set_focusable first).
        if (!w.focusable_) {
            return;
        }
        HWND hwnd = hwnd_of(w.hwnd_);
        // Restored first: bringing a minimised window to the foreground would leave it minimised.
        if (IsIconic(hwnd)) {
            ShowWindow(hwnd, SW_RESTORE);
        }
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        // Keyboard input belongs in a page, so the focus passes on from the native window to the
        // first view that accepts it. If none does, it stays with the window.
        for (const auto& view : w.views_) {
            if (view->takes_focus()) {
                view->focus();
                break;
            }
        }
    });
}

// The native style and `focusable_` must change together: the style governs activation by the
// system, the field answers WM_MOUSEACTIVATE and guards `set_focus`. Later shows follow the new
// value too, whatever the plan said about focus.
base::Result<void> WinWindow::set_focusable(bool focusable) {
    return act([focusable](WinWindow& w) {
        HWND hwnd = hwnd_of(w.hwnd_);
        LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
        ex = focusable ? (ex & ~static_cast<LONG_PTR>(WS_EX_NOACTIVATE)) : (ex | WS_EX_NOACTIVATE);
        SetWindowLongPtrW(hwnd, GWL_EXSTYLE, ex);
        w.focusable_ = focusable;
        w.activate_on_show_ = focusable;
    });
}

base::Result<void> WinWindow::unminimize() {
    return act([](WinWindow& w) {
        if (IsIconic(hwnd_of(w.hwnd_))) {
            // Does nothing unless the window is minimised. SW_SHOWNOACTIVATE also brings it back
            // to its last size, but leaves the active window alone.
            ShowWindow(hwnd_of(w.hwnd_), w.activate_on_show_ ? SW_RESTORE : SW_SHOWNOACTIVATE);
        }
    });
}

base::Result<bool> WinWindow::is_visible() const {
    return query<bool>(
        [](const WinWindow& w) -> base::Result<bool> { return IsWindowVisible(hwnd_of(w.hwnd_)) != 0; });
}

base::Result<bool> WinWindow::is_minimized() const {
    return query<bool>(
        [](const WinWindow& w) -> base::Result<bool> { return IsIconic(hwnd_of(w.hwnd_)) != 0; });
}

base::Result<bool> WinWindow::is_active() const {
    return query<bool>(
        [](const WinWindow& w) -> base::Result<bool> { return GetForegroundWindow() == hwnd_of(w.hwnd_); });
}

base::Result<void> WinWindow::minimize() {
    return act([](WinWindow& w) { ShowWindow(hwnd_of(w.hwnd_), SW_MINIMIZE); });
}

base::Result<void> WinWindow::maximize() {
    return act([](WinWindow& w) { ShowWindow(hwnd_of(w.hwnd_), SW_MAXIMIZE); });
}

base::Result<void> WinWindow::unmaximize() {
    return act([](WinWindow& w) { ShowWindow(hwnd_of(w.hwnd_), SW_RESTORE); });
}

base::Result<bool> WinWindow::is_maximized() const {
    return query<bool>(
        [](const WinWindow& w) -> base::Result<bool> { return IsZoomed(hwnd_of(w.hwnd_)) != 0; });
}

base::Result<void> WinWindow::set_always_on_top(bool on) {
    return act([on](WinWindow& w) {
        // The zeros for position and size are ignored because of the NOMOVE and NOSIZE flags; only
        // the stacking order changes.
        SetWindowPos(hwnd_of(w.hwnd_), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
}

base::Result<double> WinWindow::scale_factor() const {
    return query<double>([](const WinWindow& w) -> base::Result<double> { return w.scale(); });
}

// The corner of the whole window, frame included, in physical screen pixels. `inner_position`
// gives the corner of the client area; for a window without a frame the two normally agree.
base::Result<PhysicalPosition> WinWindow::outer_position() const {
    return query<PhysicalPosition>([](const WinWindow& w) -> base::Result<PhysicalPosition> {
        RECT rect{};
        if (!GetWindowRect(hwnd_of(w.hwnd_), &rect)) {
            return base::fail("GetWindowRect failed");
        }
        return PhysicalPosition{rect.left, rect.top};
    });
}

base::Result<PhysicalPosition> WinWindow::inner_position() const {
    return query<PhysicalPosition>([](const WinWindow& w) -> base::Result<PhysicalPosition> {
        POINT origin{0, 0};
        if (!ClientToScreen(hwnd_of(w.hwnd_), &origin)) {
            return base::fail("ClientToScreen failed");
        }
        return PhysicalPosition{origin.x, origin.y};
    });
}

// Takes physical pixels as they are, while `set_position` multiplies logical ones by the window's
// current scale: 100 at scale 1.5 lands on 150.
base::Result<void> WinWindow::set_outer_position(PhysicalPosition position) {
    return act([position](WinWindow& w) {
        SetWindowPos(hwnd_of(w.hwnd_), nullptr, position.x, position.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

base::Result<PhysicalSize> WinWindow::inner_size() const {
    return query<PhysicalSize>([](const WinWindow& w) -> base::Result<PhysicalSize> {
        RECT rect{};
        if (!GetClientRect(hwnd_of(w.hwnd_), &rect)) {
            return base::fail("GetClientRect failed");
        }
        return PhysicalSize{static_cast<std::uint32_t>(rect.right - rect.left),
                            static_cast<std::uint32_t>(rect.bottom - rect.top)};
    });
}

// The size meant is that of the client area, as in `create`. The scale is read when the closure
// runs, so a move to another monitor in between is taken into account.
base::Result<void> WinWindow::set_size(LogicalSize size) {
    return act([size](WinWindow& w) {
        const auto [width, height] =
            w.outer_for(round_px(size.width * w.scale()), round_px(size.height * w.scale()));
        SetWindowPos(hwnd_of(w.hwnd_), nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

base::Result<void> WinWindow::set_position(LogicalPosition position) {
    return act([position](WinWindow& w) {
        SetWindowPos(hwnd_of(w.hwnd_), nullptr, round_px(position.x * w.scale()),
                     round_px(position.y * w.scale()), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

// The handle is valid until `teardown`; a caller on another thread holds no claim that would delay
// it.
base::Result<std::uintptr_t> WinWindow::native_handle() const {
    return query<std::uintptr_t>([](const WinWindow& w) -> base::Result<std::uintptr_t> { return w.hwnd_; });
}

base::Result<std::string> WinWindow::theme() const {
    return query<std::string>([](const WinWindow&) -> base::Result<std::string> { return system_theme(); });
}

base::Result<void> WinWindow::set_background_color(Rgba colour) {
    return act([colour](WinWindow& w) {
        w.background_ = colour;
        // TRUE asks for the background to be erased, which brings WM_ERASEBKGND and with it the
        // new colour.
        InvalidateRect(hwnd_of(w.hwnd_), nullptr, TRUE);
    });
}

base::Result<void> WinWindow::set_theme(std::optional<std::string> theme) {
    return act([theme = std::move(theme)](WinWindow& w) {
        w.theme_ = theme;
        // An empty optional compares unequal to `dark`, so clearing the theme gives a light title
        // bar.
        const BOOL dark = theme == "dark" ? TRUE : FALSE;
        DwmSetWindowAttribute(hwnd_of(w.hwnd_), USE_IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
        InvalidateRect(hwnd_of(w.hwnd_), nullptr, TRUE);
    });
}

base::Result<void> WinWindow::add_view(const ViewSpec& plan) {
    if (closed_) {
        return base::fail("the window was closed");
    }
    std::weak_ptr<WinWindow> weak = weak_from_this();
    return app_
        .on_main<bool>([this, weak, &plan]() -> base::Result<bool> {
            auto self = weak.lock();
            if (hwnd_ == 0 || closed_) {
                return base::fail("the window was closed");
            }
            // A view without a label takes the window's. Two unlabelled views in one window
            // therefore clash, and the second is refused.
            const std::string label = plan.label.empty() ? label_ : plan.label;
            for (const auto& view : views_) {
                if (view->label() == label) {
                    return base::failf("a view labelled `{}` already exists", label);
                }
            }
            views_.push_back(std::make_unique<WinView>(app_, *this, plan));
            // A new view gets its place now; the next WM_SIZE may be a long time coming.
            layout_views();
            return true;
        })
        .map([](bool) {});
}

std::vector<std::string> WinWindow::view_labels() const {
    auto labels =
        query<std::vector<std::string>>([](const WinWindow& w) -> base::Result<std::vector<std::string>> {
            std::vector<std::string> out;
            for (const auto& view : w.views_) {
                out.push_back(view->label());
            }
            return out;
        });
    // A closed window or an ended loop gives an empty list, which the caller cannot tell from a
    // window without views.
    return labels ? *labels : std::vector<std::string>{};
}

base::Result<void> WinWindow::navigate(const std::string& view, const std::string& url) {
    return act([view, url](WinWindow& w) {
        // An unknown label is passed over silently, as in `eval` and `set_view_bounds`: by the
        // time this runs the caller may have moved on, and `act` has no way to report it.
        if (WinView* v = w.find_view(view)) {
            v->load(url);
        }
    });
}

void WinWindow::on_change(std::function<void(WindowChange)> listener) {
    (void)act([listener = std::move(listener)](WinWindow& w) { w.listeners_.push_back(listener); });
}

void WinWindow::changed(WindowChange change) {
    // Walking the member itself would be invalidated when a listener's `on_change` makes the
    // vector grow. The added listener hears from the next change on.
    const auto listeners = listeners_; // a listener may add another
    for (const auto& listener : listeners) {
        listener(change);
    }
}

base::Result<void> WinWindow::eval(const std::string& script, const std::string& view) {
    return act([script, view](WinWindow& w) {
        if (WinView* v = w.find_view(view)) {
            v->eval(script);
        }
    });
}

base::Result<void>
WinWindow::set_view_bounds(const std::string& view, LogicalPosition position, LogicalSize size) {
    return act([view, position, size](WinWindow& w) {
        if (WinView* v = w.find_view(view)) {
            v->set_bounds(position, size, w.scale());
        }
    });
}

base::Result<void> WinWindow::clear_browsing_data(const std::string& view) {
    // Goes through `query` although it changes something, because the caller is to learn that a
    // label matched no view. The bool only carries success and is dropped by `map`.
    return query<bool>([view](const WinWindow& w) -> base::Result<bool> {
               WinView* v = w.find_view(view);
               if (v == nullptr) {
                   return base::failf("no view labelled `{}`", view);
               }
               v->clear_browsing_data();
               return true;
           })
        .map([](bool) {});
}

// The pointers are borrowed: the window owns the views, and `teardown` destroys them. Use them on
// the main thread and do not keep them.
std::vector<WinView*> WinWindow::views() const {
    std::vector<WinView*> out;
    for (const auto& view : views_) {
        out.push_back(view.get());
    }
    return out;
}

// An empty label means the main view: the one named like the window or, failing that, the first.
// In a window `main` with views `nav` and `page`, an empty label finds `nav`, while an unknown one
// such as `side` gives null.
WinView* WinWindow::find_view(const std::string& label) const {
    const std::string& wanted = label.empty() ? label_ : label;
    for (const auto& view : views_) {
        if (view->label() == wanted) {
            return view.get();
        }
    }
    return label.empty() && !views_.empty() ? views_.front().get() : nullptr;
}

// Passes the client size in physical pixels along with the scale, so that a view can convert
// bounds given in logical ones.
void WinWindow::layout_views() {
    RECT client{};
    GetClientRect(hwnd_of(hwnd_), &client);
    for (const auto& view : views_) {
        view->layout(client.right - client.left, client.bottom - client.top, scale());
    }
}

void WinWindow::start_dragging() {
    // Not inside the view's message handler: the move runs a loop of its own until the button is up.
    std::weak_ptr<WinWindow> weak = weak_from_this();
    app_.post_main([weak] {
        if (auto self = weak.lock(); self && self->hwnd_ != 0) {
            // The mouse press that started the drag may have captured the mouse; the system's move
            // loop needs that capture for itself. The message then pretends that the press fell on
            // a title bar.
            ReleaseCapture();
            SendMessageW(hwnd_of(self->hwnd_), WM_NCLBUTTONDOWN, HTCAPTION, 0);
        }
    });
}

// A window of fixed size is left as it is, matching the maximise box that `create` withholds from
// it.
void WinWindow::toggle_maximize() {
    if (!resizable_ || hwnd_ == 0) {
        return;
    }
    ShowWindow(hwnd_of(hwnd_), IsZoomed(hwnd_of(hwnd_)) ? SW_RESTORE : SW_MAXIMIZE);
}

// An explicit colour wins over the theme, and the theme over black. Black is the right last choice
// for a transparent window: GDI writes it with zero alpha, which the extended frame shows as
// glass.
void WinWindow::paint_background(std::uintptr_t dc) {
    std::optional<COLORREF> colour;
    if (background_) {
        colour = colour_of(*background_);
    } else if (theme_ == "dark") {
        colour = RGB(0x16, 0x16, 0x1a);
    } else if (theme_ == "light") {
        colour = RGB(0xff, 0xff, 0xff);
    }
    RECT client{};
    GetClientRect(hwnd_of(hwnd_), &client);
    HBRUSH brush = colour ? CreateSolidBrush(*colour) : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    FillRect(reinterpret_cast<HDC>(dc), &client, brush);
    if (colour) {
        // Only a brush made here is deleted; skipping that would leak one GDI object per erase.
        // The stock brush belongs to the system.
        DeleteObject(brush);
    }
}

std::optional<std::intptr_t>
WinWindow::handle(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    // Still null for messages sent during CreateWindowExW, as `create` stores the handle only
    // after that call returns.
    HWND hwnd = hwnd_of(hwnd_);
    switch (message) {
    case WM_CLOSE: {
        WindowEvent event{WindowEvent::Kind::CloseRequested};
        if (const auto& hook = app_.handlers().window_event) {
            hook(app_, *this, event);
        }
        if (!event.close_prevented()) {
            // Runs on the main thread, so the label is free at once. The object outlives this call
            // because its teardown is queued or, if that fails, a shared pointer is held
            // meanwhile.
            static_cast<void>(close());
        }
        return 0; // the window is destroyed by us, not by the system
    }
    case WM_ACTIVATE: {
        WindowEvent event{LOWORD(wparam) == WA_INACTIVE ? WindowEvent::Kind::Unfocused
                                                        : WindowEvent::Kind::Focused};
        if (const auto& hook = app_.handlers().window_event) {
            hook(app_, *this, event);
        }
        // The default handling must still follow: it gives the keyboard focus to a window being
        // activated.
        return std::nullopt;
    }
    case WM_MOUSEACTIVATE:
        if (!focusable_) {
            // The click itself is still delivered; only the activation is left out.
            return MA_NOACTIVATE;
        }
        return std::nullopt;
    case WM_SIZE:
        layout_views();
        // Minimising is not reported as a resize, so listeners that save the size do not record
        // the collapsed one.
        if (wparam != SIZE_MINIMIZED) {
            changed(WindowChange::Resized);
        }
        return 0;
    case WM_MOVE:
        changed(WindowChange::Moved);
        return 0;
    case WM_DPICHANGED: {
        // Per-monitor DPI: the system suggests the window's new rectangle at the new scale.
        dpi_ = std::max<unsigned>(LOWORD(wparam), 96u);
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // Needed even so: if the suggested rectangle has the old size, no WM_SIZE comes, yet the
        // views' scale has changed.
        layout_views();
        changed(WindowChange::ScaleFactorChanged);
        return 0;
    }
    case WM_GETMINMAXINFO:
        // Also sent during creation, when there is no handle yet and `outer_for` could not read
        // the styles. The limit is for the whole window: a minimum of 400 by 300 at scale 1.5 is
        // 600 by 450 plus the frame.
        if (min_inner_size_ && hwnd != nullptr) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            const auto [width, height] = outer_for(round_px(min_inner_size_->width * scale()),
                                                   round_px(min_inner_size_->height * scale()));
            info->ptMinTrackSize = POINT{width, height};
            return 0;
        }
        return std::nullopt;
    case WM_NCCALCSIZE:
        // With a non-zero `wparam`, answering 0 leaves the proposed window rectangle untouched as
        // the client area. The simpler form with zero goes the default way; the SWP_FRAMECHANGED
        // in `create` then brings the full form.
        if (!decorations_ && wparam != 0) {
            return 0; // no frame: the client area is the whole window
        }
        return std::nullopt;
    case WM_NCHITTEST: {
        // Only a frameless, resizable window needs its borders imitated. A maximised one has no
        // edges to drag.
        if (decorations_ || !resizable_ || IsZoomed(hwnd)) {
            return std::nullopt;
        }
        RECT rect{};
        GetWindowRect(hwnd, &rect);
        // Screen coordinates with a sign: on a monitor left of or above the primary one they are
        // negative, which LOWORD and HIWORD would turn into large positive numbers.
        const int x = GET_X_LPARAM(lparam);
        const int y = GET_Y_LPARAM(lparam);
        const int edge = round_px(RESIZE_EDGE * scale());
        const bool left = x < rect.left + edge;
        // `right` and `bottom` lie one pixel outside the window. With a right edge at 1200 and a
        // band of 9 pixels (6 at scale 1.5), x from 1191 to 1199 counts.
        const bool right = x >= rect.right - edge;
        const bool top = y < rect.top + edge;
        const bool bottom = y >= rect.bottom - edge;
        // Corners are settled within the top and bottom bands, before the plain sides; otherwise a
        // press in a corner would resize in one direction only.
        if (top) {
            return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
        }
        if (bottom) {
            return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
        }
        if (left) {
            return HTLEFT;
        }
        if (right) {
            return HTRIGHT;
        }
        return HTCLIENT;
    }
    case WM_ERASEBKGND:
        paint_background(static_cast<std::uintptr_t>(wparam));
        // Non-zero says the background is done, so the system does not erase it again.
        return 1;
    default:
        return std::nullopt;
    }
}

} // namespace shell::win
