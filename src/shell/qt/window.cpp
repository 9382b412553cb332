#include "shell/qt/window.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/invoke.hpp"
#include "shell/local_origin.hpp"
#include "shell/page_bridge.hpp"
#include "shell/qt/bridge.hpp"
#include "shell/qt/page_script.hpp"
#include "shell/qt/qt_app.hpp"
#include "shell/qt/site_policy.hpp"

#include <QtCore/QByteArray>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QMoveEvent>
#include <QtGui/QPalette>
#include <QtGui/QResizeEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace shell::qt {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Positions: Qt keeps each screen's top-left corner in physical pixels and scales only the extent, so a
// point converts through the screen that holds it.
QScreen* screen_at_logical(QPoint point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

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
    return {physical.x, physical.y};
}

class Page final : public QWebEnginePage {
  public:
    Page(QWebEngineProfile* profile,
         std::function<bool(const NavigationRequest&)> on_navigation,
         bool all_frames,
         QObject* parent)
        : QWebEnginePage(profile, parent), on_navigation_(std::move(on_navigation)), all_frames_(all_frames) {
    }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
        if (!is_main_frame && !all_frames_) {
            return true;
        }
        // The document that asks is the one the view shows until the new one commits.
        NavigationRequest request{url.toString(QUrl::FullyEncoded).toStdString(),
                                  this->url().toString(QUrl::FullyEncoded).toStdString(), is_main_frame,
                                  type == NavigationTypeRedirect};
        if (!is_main_frame) {
            return !on_navigation_ || on_navigation_(request);
        }
        // Only the program's own loads are "typed"; a page going back or being redirected is not. The
        // scheme handler cannot tell those apart from the program's loads: they carry no initiator.
        if (!may_navigate(request.document, request.url, type == NavigationTypeTyped)) {
            log()->warn("refused `{}` to a page of {}", request.url,
                        this->url()
                            .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                            .toString()
                            .toStdString());
            return false;
        }
        return !on_navigation_ || on_navigation_(request);
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel,
                                  const QString& message,
                                  int line,
                                  const QString& source) override {
        log()->debug("console {}:{}: {}", source.toStdString(), line, message.toStdString());
    }

  private:
    std::function<bool(const NavigationRequest&)> on_navigation_;
    bool all_frames_ = false; // the handler judges the frames' navigations too
};

QWebEngineScript make_script(const QString& name, const QString& source) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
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

View::View(QtApp& app, QtWindow& window, const ViewSpec& plan, QWidget* parent)
    : app_(app), window_(window), label_(plan.label.empty() ? window.label() : plan.label),
      page_bridge_(app.channel_secret()), on_listen_(plan.on_listen) {
    view_ = new QWebEngineView(parent);
    page_ = new Page(app.profile_for(plan), plan.on_navigation, plan.foreign, view_);
    app.track_page(page_);
    if (plan.foreign) {
        attach_site_policy(page_, plan);
    }
    page_->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, plan.accept_drops);

    // A foreign page gets no page interface and no channel: nothing it runs can reach the native side.
    if (!plan.foreign) {
        page_->scripts().insert(
            make_script(QStringLiteral("orvane-page-interface"), page_interface_source()));
    }
    for (std::size_t i = 0; i < plan.init_scripts.size(); ++i) {
        page_->scripts().insert(make_script(QStringLiteral("orvane-init-%1").arg(i),
                                            QString::fromStdString(plan.init_scripts[i])));
    }

    if (!plan.foreign) {
        auto* channel = new QWebChannel(page_);
        bridge_ = new Bridge(
            [this](const QString& secret, const QString& doc, int id, const QString& command,
                   const QString& kind, const QString& body) {
                on_call({doc.toStdString(), id, command.toStdString(), kind.toStdString(), body.toStdString(),
                         secret.toStdString()});
            },
            channel);
        channel->registerObject(QStringLiteral("orvane"), bridge_);
        page_->setWebChannel(channel);
    }

    if (plan.transparent) {
        page_->setBackgroundColor(Qt::transparent);
    }
    view_->setPage(page_);
    if (plan.size) {
        fixed_bounds_ = true;
        view_->setGeometry(static_cast<int>(plan.position.x), static_cast<int>(plan.position.y),
                           static_cast<int>(plan.size->width), static_cast<int>(plan.size->height));
    }
    position_ = plan.position;
    view_->setUrl(QUrl(QString::fromStdString(page_url(plan.url))));
}

View::~View() { release(); }

void View::release() {
    if (view_) {
        delete view_.data();
    }
}

std::string View::url() const {
    return page_ ? page_->url().toString(QUrl::FullyEncoded).toStdString() : std::string();
}

bool View::is_local() const { return page_ && is_local_url(url()); }

void View::deliver(const std::string& event, const std::string& payload_json) {
    if (!bridge_) {
        return;
    }
    if (auto ids = page_bridge_.listeners(event, is_local())) {
        Q_EMIT bridge_->delivered(qs(page_bridge_.document()), qs(event), qs(*ids), qs(payload_json));
    }
}

void View::load(const std::string& url) {
    if (view_) {
        view_->setUrl(QUrl(QString::fromStdString(page_url(url))));
    }
}

void View::show(bool focus) {
    if (view_) {
        view_->show();
        if (focus) {
            view_->setFocus();
        }
    }
}

void View::eval(const std::string& script) {
    if (page_) {
        page_->runJavaScript(QString::fromStdString(script));
    }
}

void View::set_bounds(LogicalPosition position, LogicalSize size) {
    fixed_bounds_ = true;
    position_ = position;
    if (view_) {
        view_->setGeometry(
            static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)),
            static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    }
}

void View::layout(const QSize& window_size) {
    if (fixed_bounds_ || !view_) {
        return;
    }
    const int x = static_cast<int>(position_.x);
    const int y = static_cast<int>(position_.y);
    view_->setGeometry(x, y, std::max(0, window_size.width() - x), std::max(0, window_size.height() - y));
}

void View::clear_browsing_data() {
    if (!page_) {
        return;
    }
    QWebEngineProfile* profile = page_->profile();
    profile->cookieStore()->deleteAllCookies();
    profile->clearHttpCache();
    profile->clearAllVisitedLinks();
    // The toolkit offers no call for web storage; clear what the current document's origin holds.
    page_->runJavaScript(
        QStringLiteral("try { localStorage.clear(); sessionStorage.clear(); } catch (e) {}"));
}

void View::on_call(PageCall call) {
    const bool ours = is_local();
    const std::string& window = window_.label();
    auto outcome = page_bridge_.call(call, ours, [&](std::string_view operation) {
        return is_granted(app_.context().grants, operation, window, label_);
    });

    QPointer<Bridge> bridge = bridge_;
    QPointer<QWebEnginePage> page = page_;
    QtApp* app = &app_;
    const QString qdoc = qs(call.document);
    const int id = call.id;
    auto responder = std::make_shared<Responder>(
        [app, bridge, page, qdoc, id, accepted = ours](bool ok, std::string json) {
            auto send = [bridge, page, qdoc, id, ok, accepted, json = std::move(json)] {
                // The answer of an accepted call reaches the page only while it is still ours.
                if (!bridge || !page ||
                    (accepted && !is_local_url(page->url().toString(QUrl::FullyEncoded).toStdString()))) {
                    return;
                }
                Q_EMIT bridge->answered(qdoc, id, ok, qs(json));
            };
            if (app->is_main_thread()) {
                send();
            } else {
                app->post_main(std::move(send));
            }
        });

    if (auto* reject = std::get_if<PageBridge::Reject>(&outcome)) {
        responder->reject(reject->text);
    } else if (auto* resolve = std::get_if<PageBridge::Resolve>(&outcome)) {
        responder->resolve(std::move(resolve->json));
        if (resolve->listened && on_listen_) {
            on_listen_(*resolve->listened);
        }
    } else if (auto* operation = std::get_if<PageBridge::WindowOperation>(&outcome)) {
        if (*operation == PageBridge::WindowOperation::StartDragging) {
            window_.start_dragging();
        } else {
            window_.toggle_maximize();
        }
        responder->resolve("null");
    } else {
        auto& command = std::get<PageBridge::Command>(outcome);
        Invoke invoke{app_, command.name, std::move(command.body), window, label_, responder};
        const auto& handler = app_.handlers().invoke;
        if (!handler || !handler(invoke)) {
            responder->reject(fmt::format("Command {} not found", command.name));
        }
    }
}

QtWindow::QtWindow(QtApp& app, const WindowSpec& plan)
    : app_(app), label_(plan.label), resizable_(plan.resizable) {
    widget_ = new WindowWidget(*this);
    widget_->setObjectName(QStringLiteral("orvaneWindow"));
    widget_->setAttribute(Qt::WA_StyledBackground); // so that the theme's background rule paints
    widget_->setWindowTitle(qs(plan.title));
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
    widget_->setWindowFlags(flags);
    if (plan.transparent) {
        widget_->setAttribute(Qt::WA_TranslucentBackground);
    }
    if (!plan.focused) {
        widget_->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    const QSize size(static_cast<int>(std::lround(plan.inner_size.width)),
                     static_cast<int>(std::lround(plan.inner_size.height)));
    if (plan.resizable) {
        widget_->resize(size);
        if (plan.min_inner_size) {
            widget_->setMinimumSize(static_cast<int>(std::lround(plan.min_inner_size->width)),
                                    static_cast<int>(std::lround(plan.min_inner_size->height)));
        }
    } else {
        widget_->setFixedSize(size);
    }
    apply_theme(plan.theme);
    for (const ViewSpec& view : plan.views) {
        views_.push_back(std::make_unique<View>(app, *this, view, widget_));
    }
    on_resize();
    scale_ = widget_->devicePixelRatioF();
    if (plan.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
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

QtWindow::~QtWindow() {
    views_.clear();
    if (widget_) {
        delete widget_.data();
    }
}

void QtWindow::retire() {
    closed_ = true;
    if (widget_) {
        widget_->hide();
    }
}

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

base::Result<void> QtWindow::close() {
    if (closed_) {
        return base::fail("the window was closed");
    }
    if (app_.is_main_thread()) {
        app_.destroy_window(label_); // at once, so that a window of the same label can follow it
        return {};
    }
    std::string label = label_;
    QtApp* app = &app_;
    if (!app_.post_main([app, label] { app->destroy_window(label); })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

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
        return std::string(QGuiApplication::palette().color(QPalette::Window).lightness() > 127 ? "light"
                                                                                                : "dark");
    });
}

base::Result<void> QtWindow::set_background_color(Rgba colour) {
    return act([colour](QtWindow& w) {
        // Only the window itself: a plain rule would reach the views inside it too.
        w.widget_->setStyleSheet(QStringLiteral("#orvaneWindow { background-color: rgba(%1, %2, %3, %4); }")
                                     .arg(colour.red)
                                     .arg(colour.green)
                                     .arg(colour.blue)
                                     .arg(colour.alpha));
    });
}

base::Result<void> QtWindow::add_view(const ViewSpec& plan) {
    if (closed_) {
        return base::fail("the window was closed");
    }
    std::weak_ptr<QtWindow> weak = weak_from_this();
    return app_
        .on_main<bool>([weak, &plan]() -> base::Result<bool> {
            auto self = weak.lock();
            if (!self || self->closed_ || !self->widget_) {
                return base::fail("the window was closed");
            }
            const std::string label = plan.label.empty() ? self->label_ : plan.label;
            for (const auto& view : self->views_) {
                if (view->label() == label) {
                    return base::failf("a view labelled `{}` already exists", label);
                }
            }
            self->views_.push_back(std::make_unique<View>(self->app_, *self, plan, self->widget_));
            self->views_.back()->show(plan.focused);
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
    return labels ? *labels : std::vector<std::string>{};
}

base::Result<void> QtWindow::navigate(const std::string& view, const std::string& url) {
    return act([view, url](QtWindow& w) {
        if (View* v = w.find_view(view)) {
            v->load(url);
        }
    });
}

void QtWindow::on_change(std::function<void(WindowChange)> listener) {
    (void)act([listener = std::move(listener)](QtWindow& w) { w.listeners_.push_back(listener); });
}

void QtWindow::changed(WindowChange change) {
    // A copy: a listener may add another.
    const auto listeners = listeners_;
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
        if (QWindow* native = w.widget_->windowHandle()) {
            native->setFlags(flags);
        }
    });
}

base::Result<void> QtWindow::unminimize() {
    return act(
        [](QtWindow& w) { w.widget_->setWindowState(w.widget_->windowState() & ~Qt::WindowMinimized); });
}

base::Result<bool> QtWindow::is_visible() const {
    return query<bool>([](const QtWindow& w) -> base::Result<bool> { return w.widget_->isVisible(); });
}

base::Result<bool> QtWindow::is_minimized() const {
    return query<bool>([](const QtWindow& w) -> base::Result<bool> { return w.widget_->isMinimized(); });
}

base::Result<void> QtWindow::set_always_on_top(bool on) {
    return act([on](QtWindow& w) {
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
        const double dpr = w.widget_->devicePixelRatioF();
        return PhysicalSize{static_cast<std::uint32_t>(std::lround(w.widget_->width() * dpr)),
                            static_cast<std::uint32_t>(std::lround(w.widget_->height() * dpr))};
    });
}

base::Result<void> QtWindow::set_size(LogicalSize size) {
    return act([size](QtWindow& w) {
        const QSize qsize(static_cast<int>(std::lround(size.width)),
                          static_cast<int>(std::lround(size.height)));
        if (w.resizable_) {
            w.widget_->resize(qsize);
        } else {
            w.widget_->setFixedSize(qsize);
        }
    });
}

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

base::Result<void>
QtWindow::set_view_bounds(const std::string& view, LogicalPosition position, LogicalSize size) {
    return act([view, position, size](QtWindow& w) {
        if (View* v = w.find_view(view)) {
            v->set_bounds(position, size);
        }
    });
}

base::Result<void> QtWindow::clear_browsing_data(const std::string& view) {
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

base::Result<void> QtWindow::set_theme(std::optional<std::string> theme) {
    return act([theme = std::move(theme)](QtWindow& w) { w.apply_theme(theme); });
}

void QtWindow::apply_theme(const std::optional<std::string>& theme) {
    // Only a hint here: the toolkit's own window background follows it, so no flash of the other colour
    // shows before a page paints.
    if (!widget_) {
        return;
    }
    if (theme == "dark" || theme == "light") {
        // Only the window itself: a plain rule would reach the views inside it too.
        widget_->setStyleSheet(theme == "dark"
                                   ? QStringLiteral("#orvaneWindow { background-color: #16161a; }")
                                   : QStringLiteral("#orvaneWindow { background-color: #ffffff; }"));
    } else {
        widget_->setStyleSheet(QString());
    }
}

std::vector<View*> QtWindow::views() const {
    std::vector<View*> out;
    for (const auto& view : views_) {
        out.push_back(view.get());
    }
    return out;
}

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
    if (widget_ && widget_->windowHandle()) {
        widget_->windowHandle()->startSystemMove();
    }
}

void QtWindow::toggle_maximize() {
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
