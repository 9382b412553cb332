/*
 * Runs the program on Qt: it drives the event loop, keeps the windows and web profiles, and takes
 * them down in a fixed order. Work from other threads reaches the main thread as closures queued
 * on one dispatcher object; once shutdown has deleted it, posting fails and emitters report that
 * the loop has ended. The run method spans the loop's life: setup, the Ready event, the loop
 * itself, the Exit event, shutdown and, if asked for, a new start of the program.
 */
#include "shell/qt/qt_app.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "shell/local_origin.hpp"
#include "shell/qt/scheme_handler.hpp"
#include "shell/qt/termination.hpp"
#include "shell/qt/tray.hpp"
#include "shell/qt/view.hpp"
#include "shell/qt/window.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#include <cmath>

namespace shell::qt {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

// Qt gives the geometry in logical pixels. Only the size is scaled by the device pixel ratio; the
// position stays as Qt reports it. A 1280 by 720 screen at ratio 1.5 thus becomes 1920 by 1080.
Monitor monitor_of(const QScreen* screen) {
    const double dpr = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    return Monitor{screen->name().toStdString(),
                   {geometry.x(), geometry.y()},
                   {static_cast<std::uint32_t>(std::lround(geometry.width() * dpr)),
                    static_cast<std::uint32_t>(std::lround(geometry.height() * dpr))},
                   dpr};
}

// Writes compact JSON and keeps non-ASCII text as it is. Invalid UTF-8 is replaced, where the
// library's default would throw.
std::string dump(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Where the web engine keeps the browsing data of our profiles: beside the logs, in the application's
// local data folder.
std::optional<QString> webview_data_dir() {
    auto log_file = base::log::default_file();
    if (!log_file) {
        return std::nullopt;
    }
    // Two steps up from the log file: a log at data/logs/app.log gives data/webview.
    return QString::fromStdString((log_file->parent_path().parent_path() / "webview").string());
}

} // namespace

void register_schemes() {
    // The static's initialiser runs on the first call alone, so calling again registers nothing
    // twice. Qt WebEngine wants custom schemes registered before the application object is
    // created, so this must come first in the start-up.
    static const bool registered = [] {
        QWebEngineUrlScheme local(
            QByteArray(LOCAL_SCHEME.data(), static_cast<qsizetype>(LOCAL_SCHEME.size())));
        local.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        // SecureScheme makes the pages a secure context, which some web features require;
        // CorsEnabled lets CORS requests use the scheme.
        local.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(local);
        // Registered, so that a navigation to it reaches the views' navigation check instead of the
        // desktop's protocol handlers.
        QWebEngineUrlScheme request(
            QByteArray(REQUEST_SCHEME.data(), static_cast<qsizetype>(REQUEST_SCHEME.size())));
        request.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        QWebEngineUrlScheme::registerScheme(request);
        return true;
    }();
    static_cast<void>(registered);
}

namespace {

// 128 bits: a page that guesses it could call any command.
std::string make_channel_secret() { return base::random_hex(16); }

} // namespace

// Must be constructed on the main thread: its id is recorded here, and the dispatcher belongs to
// the thread that creates it, which is where posted closures run.
QtApp::QtApp(Context context, Handlers handlers, std::vector<std::string> args)
    : context_(std::move(context)), channel_secret_(make_channel_secret()), handlers_(std::move(handlers)),
      args_(std::move(args)), main_thread_(std::this_thread::get_id()), dispatcher_(new QObject()),
      profile_owner_(std::make_unique<QObject>()) {}

// The order matters: windows and profiles go first, then the worker runtime, and the managed state
// last, once the runtime has been shut down. The runtime is moved out under the lock but stopped
// outside it, so a worker that calls runtime() meanwhile does not block on a mutex held by the
// thread waiting for it.
QtApp::~QtApp() {
    shutdown();
    std::unique_ptr<base::Runtime> runtime;
    {
        std::lock_guard lock(runtime_mutex_);
        runtime = std::move(runtime_);
    }
    if (runtime) {
        runtime->shutdown();
    }
    release_state();
}

// Queues the closure even when called on the main thread, so it runs in a later turn of the loop.
// The lock spans both the check and the post; otherwise shutdown could delete the dispatcher
// between them. True means queued, not run: shutdown drops what is still waiting.
bool QtApp::post_main(std::function<void()> fn) {
    std::lock_guard lock(post_mutex_);
    if (dispatcher_ == nullptr) {
        return false;
    }
    QMetaObject::invokeMethod(dispatcher_, std::move(fn), Qt::QueuedConnection);
    return true;
}

bool QtApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

base::Result<void> QtApp::emit(const std::string& event, const nlohmann::json& payload) {
    // Serialised on the calling thread, so the closure holds its own text and the caller's payload
    // need not outlive this call.
    std::string text = dump(payload);
    if (!post_main([this, event, text = std::move(text)] { windows_.deliver(nullptr, event, text); })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

base::Result<void>
QtApp::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    std::string text = dump(payload);
    // The label is captured by copy, so the pointer given to deliver refers to the closure's own
    // string, which lives until the delivery returns.
    if (!post_main([this, label, event, text = std::move(text)] { windows_.deliver(&label, event, text); })) {
        return base::fail("the event loop has ended");
    }
    return {};
}

std::shared_ptr<Window> QtApp::window(const std::string& label) const { return windows_.find(label); }

base::Result<std::shared_ptr<Window>> QtApp::create_window(const WindowSpec& plan) {
    // The checks, the construction and the registration happen in one main-thread call, so two
    // threads asking for the same label cannot both pass the check.
    return on_main<std::shared_ptr<Window>>([this, plan]() -> base::Result<std::shared_ptr<Window>> {
        if (shut_down_) {
            return base::fail("the event loop has ended");
        }
        if (windows_.contains(plan.label)) {
            return base::failf("a window labelled `{}` already exists", plan.label);
        }
        auto window = std::make_shared<QtWindow>(*this, plan);
        windows_.add(plan.label, window);
        return std::shared_ptr<Window>(window);
    });
}

std::vector<std::string> QtApp::window_labels() const { return windows_.labels(); }

base::Result<std::shared_ptr<Tray>> QtApp::create_tray(TraySpec plan) {
    return qt::create_tray(*this, std::move(plan));
}

std::vector<Monitor> QtApp::monitors() const {
    // The cast is needed because on_main is not const; the closure changes nothing in this object.
    // If the call fails, the caller gets an empty list.
    auto result =
        const_cast<QtApp*>(this)->on_main<std::vector<Monitor>>([]() -> base::Result<std::vector<Monitor>> {
            std::vector<Monitor> out;
            for (const QScreen* screen : QGuiApplication::screens()) {
                out.push_back(monitor_of(screen));
            }
            return out;
        });
    return result ? *result : std::vector<Monitor>{};
}

std::optional<Monitor> QtApp::primary_monitor() const {
    auto result = const_cast<QtApp*>(this)->on_main<std::optional<Monitor>>(
        []() -> base::Result<std::optional<Monitor>> {
            const QScreen* screen = QGuiApplication::primaryScreen();
            return screen == nullptr ? std::nullopt : std::optional<Monitor>(monitor_of(screen));
        });
    return result ? *result : std::nullopt;
}

std::optional<PhysicalPosition> QtApp::cursor_position() const {
    auto result = const_cast<QtApp*>(this)->on_main<std::optional<PhysicalPosition>>(
        []() -> base::Result<std::optional<PhysicalPosition>> {
            const QPoint pos = QCursor::pos();
            // A position that lies on no screen falls back to the primary one, and without any
            // screen there is no answer.
            QScreen* screen = QGuiApplication::screenAt(pos);
            if (screen == nullptr) {
                screen = QGuiApplication::primaryScreen();
            }
            if (screen == nullptr) {
                return std::nullopt;
            }
            const QPoint origin = screen->geometry().topLeft();
            const double dpr = screen->devicePixelRatio();
            // Only the distance from the screen's corner is scaled, which matches monitor_of,
            // where the corner is left unscaled. With a corner at x 1920, ratio 1.5 and the cursor
            // at 2020, the result is 1920 + 100 * 1.5 = 2070.
            return PhysicalPosition{
                static_cast<std::int32_t>(std::lround(origin.x() + (pos.x() - origin.x()) * dpr)),
                static_cast<std::int32_t>(std::lround(origin.y() + (pos.y() - origin.y()) * dpr))};
        });
    return result ? *result : std::nullopt;
}

// Posted, so it can be called from any thread; after shutdown the request is dropped.
void QtApp::exit(int code) {
    post_main([this, code] { request_exit(code); });
}

// The run hook sees the request first and can prevent it, in which case the loop goes on. An empty
// code means that no one named one, as when the last window closes, and the program then ends with
// 0.
void QtApp::request_exit(std::optional<int> code) {
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    if (run_hook_) {
        run_hook_(*this, event);
    }
    if (!event.exit_prevented()) {
        QCoreApplication::exit(code.value_or(0));
    }
}

void QtApp::restart(std::vector<std::string> args) {
    post_main([this, args = std::move(args)] {
        // Only notes the wish and ends the loop; run() starts the new process after shutdown. No
        // ExitRequested event is raised here, so the hook cannot prevent a restart.
        restart_ = true;
        restart_args_ = relaunch_args(args);
        QCoreApplication::exit(0);
    });
}

std::vector<std::string> QtApp::args() const { return args_; }

base::Runtime& QtApp::runtime() {
    // Created on first use, and the lock keeps two threads from each making one. The reference
    // stays valid until the destructor takes the runtime away.
    std::lock_guard lock(runtime_mutex_);
    if (!runtime_) {
        runtime_ = std::make_unique<base::Runtime>();
    }
    return *runtime_;
}

QWebEngineProfile* QtApp::profile_for(const ViewSpec& plan) {
    const auto make = [this](const QString& name, bool serve_assets, std::optional<QString> folder) {
        // Without a folder the profile is made without a name, which in Qt means off the record:
        // its browsing data is not kept on disk. Either way profile_owner_ owns it.
        auto* profile = folder ? new QWebEngineProfile(name, profile_owner_.get())
                               : new QWebEngineProfile(profile_owner_.get());
        if (folder) {
            profile->setPersistentStoragePath(*folder);
            profile->setCachePath(*folder + QStringLiteral("/cache"));
        }
        // One handler of each kind is created on demand and shared by the profiles that need it.
        // It has the same owner as they do, so it lasts until shutdown resets that owner.
        if (request_handler_ == nullptr) {
            request_handler_ = new RequestSchemeHandler(profile_owner_.get());
        }
        profile->installUrlSchemeHandler(
            QByteArray(REQUEST_SCHEME.data(), static_cast<qsizetype>(REQUEST_SCHEME.size())),
            request_handler_);
        if (serve_assets) {
            if (scheme_handler_ == nullptr) {
                scheme_handler_ = new SchemeHandler(context_.assets, context_.content_security_policy,
                                                    channel_secret_, profile_owner_.get());
            }
            profile->installUrlSchemeHandler(
                QByteArray(LOCAL_SCHEME.data(), static_cast<qsizetype>(LOCAL_SCHEME.size())),
                scheme_handler_);
        }
        return profile;
    };
    if (!plan.separate_profile) {
        if (pages_profile_ == nullptr) {
            auto dir = webview_data_dir();
            pages_profile_ = make(QStringLiteral("pages"), true,
                                  dir ? std::optional<QString>(QDir(*dir).filePath(QStringLiteral("pages")))
                                      : std::nullopt);
        }
        return pages_profile_;
    }
    // A view with browsing data of its own keeps one profile until its data is cleared, so a window built
    // again finds its data; our assets are not served there.
    return separate_profiles_.get(plan.label, webview_data_dir(),
                                  [&](const QString& name, std::optional<QString> folder) {
                                      // Passing false leaves out the asset handler, and with it
                                      // the channel secret it was given.
                                      return make(name, false, std::move(folder));
                                  });
}

base::Result<void> QtApp::clear_view_data(const std::string& view_label) {
    // The bool is only a placeholder value for on_main; the map at the end turns the result back
    // into one without a value.
    return on_main<bool>([this, view_label]() -> base::Result<bool> {
               separate_profiles_.wipe(view_label, webview_data_dir());
               return true;
           })
        .map([](bool) {});
}

void QtApp::destroy_window(const std::string& label) {
    // Taking the window out of the registry makes a second call for the same label return at once,
    // so teardown and the Destroyed event happen once per window.
    const std::shared_ptr<QtWindow> window = windows_.take(label);
    if (!window) {
        return;
    }
    // The label is free and the window refuses every call from now on; its widget and pages go one turn
    // later, since this may run inside one of their own event handlers.
    window->retire();
    // The closure shares ownership, so the window outlives its removal from the registry. Posting
    // fails only once the dispatcher is gone, and then no later turn will come, so the teardown
    // happens here.
    if (!post_main([window] { window->teardown(); })) {
        window->teardown();
    }
    WindowEvent event{WindowEvent::Kind::Destroyed};
    if (handlers_.window_event) {
        handlers_.window_event(*this, *window, event);
    }
    // Checked after the handler has run, so a handler that opens another window keeps the program
    // going. During shutdown the loop has already ended and no exit is requested.
    if (windows_.empty() && !shut_down_) {
        request_exit(std::nullopt); // the last window is gone
    }
}

int QtApp::run(RunEventHook on_run_event) {
    set_run_hook(std::move(on_run_event));
    // Named now, while it is ours: once an update has renamed the new program over it, the running
    // process's own file is the deleted old one, and a restart must start the new one by its name.
    program_path_ = QCoreApplication::applicationFilePath().toStdString();
    // A termination request takes the same path as any other exit, so the run hook can prevent it
    // too.
    watch_termination(dispatcher_, [this] { request_exit(0); });
    // Setup waits for the loop's first turn because QCoreApplication::exit has no effect before
    // exec has started; an exit requested during setup therefore works. Ready follows only when
    // setup has succeeded or there is none.
    QTimer::singleShot(0, dispatcher_, [this] {
        if (handlers_.setup) {
            auto result = handlers_.setup(*this);
            if (!result) {
                panic(fmt::format("Failed to setup app: {}", result.error()));
            }
        }
        RunEvent ready{RunEvent::Kind::Ready};
        if (run_hook_) {
            run_hook_(*this, ready);
        }
    });
    const int code = QCoreApplication::exec();
    // Raised before shutdown, while the windows and profiles still exist for the hook to use.
    RunEvent exit_event{RunEvent::Kind::Exit, code};
    if (run_hook_) {
        run_hook_(*this, exit_event);
    }
    shutdown();
    // Comes after shutdown, so that this process has let go of its profiles' data before the new
    // one opens it. A failed start is only logged, and the exit code stays the same.
    if (restart_) {
        QStringList list;
        for (const auto& arg : restart_args_) {
            list << QString::fromStdString(arg);
        }
        if (!QProcess::startDetached(QString::fromStdString(program_path_), list)) {
            log()->error("could not start the program again");
        }
    }
    return code;
}

// Called by run() and again by the destructor; the flag makes the second call do nothing.
void QtApp::shutdown() {
    if (shut_down_) {
        return;
    }
    // Set before anything is torn down, so that from here create_window refuses and destroy_window
    // asks for no exit.
    shut_down_ = true;
    {
        // Closures still queued are dropped; whoever waits on one is told the loop has ended.
        std::lock_guard lock(post_mutex_);
        delete dispatcher_;
        dispatcher_ = nullptr;
    }
    // The registry is emptied before the first teardown, so code that runs during one finds no
    // half-removed window there.
    auto windows = windows_.take_all();
    for (auto& [label, window] : windows) {
        window->teardown();
    }
    // The loop no longer runs, so objects marked with deleteLater would not be deleted by
    // themselves; after the references go, those deletions are carried out by hand.
    windows.clear();
    // Pages go before their profiles, or the engine keeps the profiles' data open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Deletes the profiles and both scheme handlers as its children. The plain pointers to them
    // dangle from here, so they are cleared next.
    profile_owner_.reset();
    pages_profile_ = nullptr;
    separate_profiles_.clear();
    scheme_handler_ = nullptr;
    request_handler_ = nullptr;
}

} // namespace shell::qt
