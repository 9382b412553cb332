/*
 * Implements a top-level window whose methods can be called from other threads while its widget is
 * touched on the main thread. Work without an answer goes through act(), which runs it at once or
 * posts it; questions go through query(), which brings back a value. Both refuse a closed window
 * and check again when the work runs, since the window may close in between. In the other
 * direction, WindowWidget hands Qt's events to the window, which lays out its views, informs
 * listeners and calls the program's window hook.
 */
#include "shell/qt/window.hpp"

#include "shell/qt/qt_app.hpp"
#include "shell/qt/view.hpp"

#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QMoveEvent>
#include <QtGui/QPalette>
#include <QtGui/QResizeEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace shell::qt {

namespace {

// Positions: Qt keeps each screen's top-left corner in physical pixels and scales only the extent, so a
// point converts through the screen that holds it.
QScreen* screen_at_logical(QPoint point) {
    // A point between or outside the screens has no screen of its own; the primary one stands in,
    // and even that is null when no screen is attached.
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// Scales the distance from the screen's corner, not the whole coordinate. On a screen starting at
// x = 1920 with ratio 1.5, logical 2020 becomes 1920 + 100 * 1.5 = 2070.
PhysicalPosition to_physical(QPoint logical) {
    QScreen* screen = screen_at_logical(logical);
    if (screen == nullptr) {
        return {logical.x(), logical.y()};
    }
    const QPoint origin = screen->geometry().topLeft();
    const double dpr = screen->devicePixelRatio();
    return {static_cast<std::int32_t>(std::lround(origin.x() + (logical.x() - origin.x()) * dpr)),
            static_cast<std::int32_t>(std::lround(origin.y() + (logical.y() - origin.y()) * dpr))};
}

// The inverse of to_physical(): looks for the screen whose physical area holds the point, then
// divides the distance from its corner. With a corner at 1920 and ratio 1.5, a screen 1280 wide
// logically covers 1920 up to but not including 3840, and 2070 gives 1920 + 150 / 1.5 = 2020.
QPoint from_physical(PhysicalPosition physical) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QPoint origin = screen->geometry().topLeft();
        const double dpr = screen->devicePixelRatio();
        const QSize size = screen->geometry().size() * dpr;
        if (physical.x >= origin.x() && physical.y >= origin.y() && physical.x < origin.x() + size.width() &&
            physical.y < origin.y() + size.height()) {
            return {static_cast<int>(std::lround(origin.x() + (physical.x - origin.x()) / dpr)),
                    static_cast<int>(std::lround(origin.y() + (physical.y - origin.y()) / dpr))};
        }
    }
    // On no screen there is no ratio to apply, so the point passes through unchanged.
    return {physical.x, physical.y};
}

} // namespace

// The top-level widget of a window; hands the toolkit's window events to its owner.
class WindowWidget final : public QWidget {
  public:
    explicit WindowWidget(QtWindow& owner) : owner_(owner) {}

  protected:
    void closeEvent(QCloseEvent* event) override { owner_.on_close_request(event); }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The views are laid out before listeners hear of the change, so a listener meets them at
        // their new size.
        owner_.on_resize();
        owner_.changed(WindowChange::Resized);
        owner_.check_scale();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        owner_.changed(WindowChange::Moved);
        owner_.check_scale();
    }
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        // A move to another screen can change the pixel ratio without a resize. The base class
        // handles the event first, and check_scale() reports nothing if the ratio stayed the same.
        if (event->type() == QEvent::ScreenChangeInternal) {
            owner_.check_scale();
        }
        return handled;
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ActivationChange) {
            owner_.on_focus(isActiveWindow());
        }
    }

  private:
    QtWindow& owner_;
};

QtWindow::QtWindow(QtApp& app, const WindowSpec& plan)
    : app_(app), label_(plan.label), resizable_(plan.resizable) {
    widget_ = new WindowWidget(*this);
    // restyle() selects the widget by this name; the two must match or the background colour is
    // lost.
    widget_->setObjectName(QStringLiteral("orvaneWindow"));
    widget_->setAttribute(Qt::WA_StyledBackground); // so that the theme's background rule paints
    widget_->setWindowTitle(QString::fromStdString(plan.title));
    Qt::WindowFlags flags = Qt::Window;
    if (!plan.decorations) {
        flags |= Qt::FramelessWindowHint;
    }
    if (plan.always_on_top) {
        flags |= Qt::WindowStaysOnTopHint;
    }
    if (plan.skip_taskbar) {
        flags |= Qt::Tool;
    }
    if (!plan.focusable) {
        flags |= Qt::WindowDoesNotAcceptFocus;
    }
    // All flags are set together before the window is shown, since changing them on a visible
    // window hides it.
    widget_->setWindowFlags(flags);
    if (plan.transparent) {
        widget_->setAttribute(Qt::WA_TranslucentBackground);
    }
    if (!plan.focused) {
        widget_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    const QSize size(static_cast<int>(std::lround(plan.inner_size.width)),
                     static_cast<int>(std::lround(plan.inner_size.height)));
    // The minimum size counts for resizable windows only; a fixed size sets both minimum and
    // maximum itself.
    if (plan.resizable) {
        widget_->resize(size);
        if (plan.min_inner_size) {
            widget_->setMinimumSize(static_cast<int>(std::lround(plan.min_inner_size->width)),
                                    static_cast<int>(std::lround(plan.min_inner_size->height)));
        }
    } else {
        widget_->setFixedSize(size);
    }
    theme_ = plan.theme;
    restyle();
    for (const ViewSpec& view : plan.views) {
        views_.push_back(std::make_unique<View>(app, *this, view, widget_));
    }
    // The widget got its size before the views existed, so they are laid out once by hand.
    on_resize();
    // The baseline for check_scale(), taken before the window is shown, so that only later
    // differences count as changes.
    scale_ = widget_->devicePixelRatioF();
    if (plan.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Centres on the part of the primary screen that panels leave free, without counting
            // the frame. In an area of 1920 by 1040 at the origin, Qt's centre is (959, 519), so a
            // window of 1280 by 800 goes to (319, 119).
            widget_->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
        }
    }
    if (plan.visible) {
        widget_->show();
        if (plan.focused) {
            widget_->raise();
            widget_->activateWindow();
        }
    }
}

// The views go first, while the widget that parents them still stands. The widget itself may
// already be gone through the deferred deletion in teardown().
QtWindow::~QtWindow() {
    views_.clear();
    if (widget_) {
        delete widget_.data();
    }
}

// Takes the window out of use without destroying anything: act() and query() fail from now on, but
// the views and the widget remain.
void QtWindow::retire() {
    closed_ = true;
    if (widget_) {
        widget_->hide();
    }
}

// `closed_` is set first, so that calls made while the views go down are refused. The widget is
// deleted later because the call may come from within one of its own event handlers.
void QtWindow::teardown() {
    closed_ = true;
    for (auto& view : views_) {
        view->release();
    }
    views_.clear();
    if (widget_) {
        widget_->hide();
        widget_->deleteLater();
    }
}

// On the main thread, success means that `fn` has run; on another thread it means that `fn` was
// queued. A queued `fn` is dropped silently if the window closes or goes before its turn, which is
// why the lambda holds a weak pointer.
base::Result<void> QtWindow::act(std::function<void(QtWindow&)> fn) {
    if (closed_) {
        return base::fail("the window was closed");
    }
    if (app_.is_main_thread()) {
        fn(*this);
        return {};
    }
    std::weak_ptr<QtWindow> weak = weak_from_this();
    if (!app_.post_main([weak, fn = std::move(fn)] {
            if (auto self = weak.lock(); self && !self->closed_) {
                fn(*self);
            }
        })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

// Unlike act(), this hands the caller the outcome of `fn`, so a window that closes before `fn`
// runs is reported as an error. The widget is checked here too, so `fn` may use it without a test.
template <class T> base::Result<T> QtWindow::query(std::function<base::Result<T>(const QtWindow&)> fn) const {
    if (closed_) {
        return base::fail("the window was closed");
    }
    std::weak_ptr<const QtWindow> weak = weak_from_this();
    return app_.on_main<T>([weak, fn = std::move(fn)]() -> base::Result<T> {
        auto self = weak.lock();
        if (!self || self->closed_ || !self->widget_) {
            return base::fail("the window was closed");
        }
        return fn(*self);
    });
}

base::Result<void> QtWindow::show() {
    return act([](QtWindow& w) { w.widget_->show(); });
}

base::Result<void> QtWindow::hide() {
    return act([](QtWindow& w) { w.widget_->hide(); });
}

// Destroys the window without asking the program's hook; request_close() is the way that asks.
base::Result<void> QtWindow::close() {
    if (closed_) {
        return base::fail("the window was closed");
    }
    if (app_.is_main_thread()) {
        app_.destroy_window(label_); // at once, so that a window of the same label can follow it
        return {};
    }
    // The posted call holds the label and the application, not the window, so it stays valid if
    // the window goes first.
    std::string label = label_;
    QtApp* app = &app_;
    if (!app_.post_main([app, label] { app->destroy_window(label); })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

// Goes through closeEvent() to on_close_request(), where the hook can prevent the closing.
base::Result<void> QtWindow::request_close() {
    return act([](QtWindow& w) { w.widget_->close(); });
}

base::Result<void> QtWindow::minimize() {
    return act([](QtWindow& w) { w.widget_->showMinimized(); });
}

base::Result<void> QtWindow::maximize() {
    return act([](QtWindow& w) { w.widget_->showMaximized(); });
}

base::Result<void> QtWindow::unmaximize() {
    return act([](QtWindow& w) { w.widget_->showNormal(); });
}

base::Result<bool> QtWindow::is_maximized() const {
    return query<bool>([](const QtWindow& w) -> base::Result<bool> { return w.widget_->isMaximized(); });
}

// The corner of the content without the frame; outer_position() includes the frame.
base::Result<PhysicalPosition> QtWindow::inner_position() const {
    return query<PhysicalPosition>([](const QtWindow& w) -> base::Result<PhysicalPosition> {
        return to_physical(w.widget_->geometry().topLeft());
    });
}

base::Result<void> QtWindow::set_outer_position(PhysicalPosition position) {
    return act([position](QtWindow& w) { w.widget_->move(from_physical(position)); });
}

base::Result<std::string> QtWindow::theme() const {
    // Qt 6.4 has no colour-scheme query: the system palette's window colour tells (not the widget's,
    // which our own background paints).
    return query<std::string>([](const QtWindow&) -> base::Result<std::string> {
        // Lightness runs from 0 to 255 and is split in the middle: a window colour of #f0f0f0 has
        // 240 and counts as light.
        return std::string(QGuiApplication::palette().color(QPalette::Window).lightness() > 127 ? "light"
                                                                                                : "dark");
    });
}

base::Result<void> QtWindow::set_background_color(Rgba colour) {
    return act([colour](QtWindow& w) {
        w.background_ = colour;
        w.restyle();
    });
}

base::Result<void> QtWindow::add_view(const ViewSpec& plan) {
    if (closed_) {
        return base::fail("the window was closed");
    }
    std::weak_ptr<QtWindow> weak = weak_from_this();
    // `plan` is captured by reference, which relies on on_main() returning only after the lambda
    // is done; a posted call would need a copy.
    return app_
        .on_main<bool>([weak, &plan]() -> base::Result<bool> {
            auto self = weak.lock();
            if (!self || self->closed_ || !self->widget_) {
                return base::fail("the window was closed");
            }
            // The same rule as in View's constructor: an empty label takes the window's. A second
            // view added without a label is therefore refused as a duplicate.
            const std::string label = plan.label.empty() ? self->label_ : plan.label;
            for (const auto& view : self->views_) {
                if (view->label() == label) {
                    return base::failf("a view labelled `{}` already exists", label);
                }
            }
            self->views_.push_back(std::make_unique<View>(self->app_, *self, plan, self->widget_));
            self->views_.back()->show(plan.focused);
            // Only a filler, as on_main() is used here with a value type; map() drops it to give a
            // plain success or error.
            return true;
        })
        .map([](bool) {});
}

std::vector<std::string> QtWindow::view_labels() const {
    auto labels =
        query<std::vector<std::string>>([](const QtWindow& w) -> base::Result<std::vector<std::string>> {
            std::vector<std::string> out;
            for (const auto& view : w.views_) {
                out.push_back(view->label());
            }
            return out;
        });
    // An error becomes an empty list, so the caller cannot tell a closed window from one without
    // views.
    return labels ? *labels : std::vector<std::string>{};
}

// The strings are copied because the work may run after the caller's have gone. A label that
// matches no view does nothing and is not reported.
base::Result<void> QtWindow::navigate(const std::string& view, const std::string& url) {
    return act([view, url](QtWindow& w) {
        if (View* v = w.find_view(view)) {
            v->load(url);
        }
    });
}

// From another thread the listener is added when the posted call runs, so it misses changes before
// that.
void QtWindow::on_change(std::function<void(WindowChange)> listener) {
    (void)act([listener = std::move(listener)](QtWindow& w) { w.listeners_.push_back(listener); });
}

void QtWindow::changed(WindowChange change) {
    // A copy: a listener may add another.
    const auto listeners = listeners_;
    // A listener added during this round first hears the next change.
    for (const auto& listener : listeners) {
        listener(change);
    }
}

void QtWindow::check_scale() {
    if (!widget_) {
        return;
    }
    const double now = widget_->devicePixelRatioF();
    if (now != scale_) {
        // Stored before the listeners run, so that a listener that moves or resizes the window
        // does not set off the same report again. Going from 1.0 to 1.5 gives one change, however
        // many events come with it.
        scale_ = now;
        changed(WindowChange::ScaleFactorChanged);
    }
}

base::Result<void> QtWindow::set_focus() {
    return act([](QtWindow& w) {
        w.widget_->raise();
        w.widget_->activateWindow();
    });
}

base::Result<void> QtWindow::set_focusable(bool focusable) {
    return act([focusable](QtWindow& w) {
        Qt::WindowFlags flags = w.widget_->windowFlags();
        flags.setFlag(Qt::WindowDoesNotAcceptFocus, !focusable);
        // Told to the window system through the native window, which changes its hints in place;
        // QWidget::setWindowFlags would hide the window and make it anew.
        w.widget_->overrideWindowFlags(flags);
        // Null until the native window is made; until then the flags stored in the widget are
        // enough.
        if (QWindow* native = w.widget_->windowHandle()) {
            native->setFlags(flags);
        }
    });
}

base::Result<void> QtWindow::unminimize() {
    // Clears the minimized bit alone, so a window that was maximized before comes back maximized;
    // showNormal() would lose that.
    return act(
        [](QtWindow& w) { w.widget_->setWindowState(w.widget_->windowState() & ~Qt::WindowMinimized); });
}

base::Result<bool> QtWindow::is_visible() const {
    return query<bool>([](const QtWindow& w) -> base::Result<bool> { return w.widget_->isVisible(); });
}

base::Result<bool> QtWindow::is_minimized() const {
    return query<bool>([](const QtWindow& w) -> base::Result<bool> { return w.widget_->isMinimized(); });
}

base::Result<bool> QtWindow::is_active() const {
    return query<bool>([](const QtWindow& w) -> base::Result<bool> { return w.widget_->isActiveWindow(); });
}

base::Result<void> QtWindow::set_always_on_top(bool on) {
    return act([on](QtWindow& w) {
        // Read before the flag changes, because the change hides the window. A window that was
        // hidden already stays hidden.
        const bool visible = w.widget_->isVisible();
        w.widget_->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (visible) {
            w.widget_->show(); // changing the flags hides the window
        }
    });
}

base::Result<double> QtWindow::scale_factor() const {
    return query<double>(
        [](const QtWindow& w) -> base::Result<double> { return w.widget_->devicePixelRatioF(); });
}

base::Result<PhysicalPosition> QtWindow::outer_position() const {
    return query<PhysicalPosition>([](const QtWindow& w) -> base::Result<PhysicalPosition> {
        return to_physical(w.widget_->frameGeometry().topLeft());
    });
}

base::Result<PhysicalSize> QtWindow::inner_size() const {
    return query<PhysicalSize>([](const QtWindow& w) -> base::Result<PhysicalSize> {
        // The widget's size is logical; at a ratio of 1.25, a width of 800 is reported as 1000.
        const double dpr = w.widget_->devicePixelRatioF();
        return PhysicalSize{static_cast<std::uint32_t>(std::lround(w.widget_->width() * dpr)),
                            static_cast<std::uint32_t>(std::lround(w.widget_->height() * dpr))};
    });
}

base::Result<void> QtWindow::set_size(LogicalSize size) {
    return act([size](QtWindow& w) {
        const QSize qsize(static_cast<int>(std::lround(size.width)),
                          static_cast<int>(std::lround(size.height)));
        // For a fixed window both size limits must move along, as a plain resize() would be held
        // at the old ones.
        if (w.resizable_) {
            w.widget_->resize(qsize);
        } else {
            w.widget_->setFixedSize(qsize);
        }
    });
}

// Takes a position in logical units of the window's current scale, which is not Qt's own
// coordinate, so it goes through physical pixels. At scale 1.5, x = 1380 is 2070 physical, and on
// a screen with that ratio starting at 1920, Qt gets 2020.
base::Result<void> QtWindow::set_position(LogicalPosition position) {
    return act([position](QtWindow& w) {
        const double scale = w.widget_->devicePixelRatioF();
        const PhysicalPosition physical{static_cast<std::int32_t>(std::lround(position.x * scale)),
                                        static_cast<std::int32_t>(std::lround(position.y * scale))};
        w.widget_->move(from_physical(physical));
    });
}

base::Result<std::uintptr_t> QtWindow::native_handle() const {
    return query<std::uintptr_t>([](const QtWindow& w) -> base::Result<std::uintptr_t> {
        // winId() creates the native window if there is none yet, so this works before the first
        // show.
        return static_cast<std::uintptr_t>(w.widget_->winId());
    });
}

base::Result<void> QtWindow::eval(const std::string& script, const std::string& view) {
    if (closed_) {
        return base::fail("the window was closed");
    }
    return act([script, view](QtWindow& w) {
        if (View* v = w.find_view(view)) {
            v->eval(script);
        }
    });
}

// Also ends the view's automatic layout: from now on it keeps these bounds when the window is
// resized.
base::Result<void>
QtWindow::set_view_bounds(const std::string& view, LogicalPosition position, LogicalSize size) {
    return act([view, position, size](QtWindow& w) {
        if (View* v = w.find_view(view)) {
            v->set_bounds(position, size);
        }
    });
}

base::Result<void> QtWindow::clear_browsing_data(const std::string& view) {
    // Uses query() instead of act(), so that an unknown label reaches the caller as an error.
    return query<bool>([view](const QtWindow& w) -> base::Result<bool> {
               View* v = w.find_view(view);
               if (v == nullptr) {
                   return base::failf("no view labelled `{}`", view);
               }
               v->clear_browsing_data();
               return true;
           })
        .map([](bool) {});
}

// Without a value the hint is dropped, and the toolkit's own background returns unless the program
// set a colour.
base::Result<void> QtWindow::set_theme(std::optional<std::string> theme) {
    return act([theme = std::move(theme)](QtWindow& w) {
        w.theme_ = theme;
        w.restyle();
    });
}

void QtWindow::restyle() {
    if (!widget_) {
        return;
    }
    // The theme is only a hint: the toolkit's own window background follows it, so no flash of the other
    // colour shows before a page paints. A colour the program set is what it asked for, and stays.
    QString colour;
    if (background_) {
        colour = QStringLiteral("rgba(%1, %2, %3, %4)")
                     .arg(background_->red)
                     .arg(background_->green)
                     .arg(background_->blue)
                     .arg(background_->alpha);
    } else if (theme_ == "dark") {
        colour = QStringLiteral("#16161a");
    } else if (theme_ == "light") {
        colour = QStringLiteral("#ffffff");
    }
    // Only the window itself: a plain rule would reach the views inside it too.
    widget_->setStyleSheet(
        colour.isEmpty() ? QString() : QStringLiteral("#orvaneWindow { background-color: %1; }").arg(colour));
}

// The pointers are borrowed: they hold until the view is removed from the window.
std::vector<View*> QtWindow::views() const {
    std::vector<View*> out;
    for (const auto& view : views_) {
        out.push_back(view.get());
    }
    return out;
}

// An empty label means the view named like the window or, failing that, the first view. In a
// window `main` with views `a` and `b`, an empty label finds `a`, while `c` finds nothing.
View* QtWindow::find_view(const std::string& label) const {
    const std::string& wanted = label.empty() ? label_ : label;
    for (const auto& view : views_) {
        if (view->label() == wanted) {
            return view.get();
        }
    }
    return label.empty() && !views_.empty() ? views_.front().get() : nullptr;
}

QWidget* QtWindow::widget() const { return widget_; }

void QtWindow::on_close_request(QCloseEvent* event) {
    WindowEvent window_event{WindowEvent::Kind::CloseRequested};
    if (const auto& hook = app_.handlers().window_event) {
        hook(app_, *this, window_event);
    }
    event->ignore(); // the window is destroyed by us, not by the toolkit
    // Read after the hook has run, since the hook sets it; without a hook the window closes.
    if (!window_event.close_prevented()) {
        static_cast<void>(close());
    }
}

void QtWindow::on_focus(bool focused) {
    WindowEvent window_event{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
    if (const auto& hook = app_.handlers().window_event) {
        hook(app_, *this, window_event);
    }
}

void QtWindow::on_resize() {
    if (!widget_) {
        return;
    }
    for (const auto& view : views_) {
        view->layout(widget_->size());
    }
}

void QtWindow::start_dragging() {
    // The window system carries out the move, so a native window must exist.
    if (widget_ && widget_->windowHandle()) {
        widget_->windowHandle()->startSystemMove();
    }
}

void QtWindow::toggle_maximize() {
    // A window of fixed size ignores the page's request.
    if (!widget_ || !resizable_) {
        return;
    }
    if (widget_->isMaximized()) {
        widget_->showNormal();
    } else {
        widget_->showMaximized();
    }
}

} // namespace shell::qt
