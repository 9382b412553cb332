#include "shell/builder.hpp"

#include "base/log.hpp"
#include "shell/qt/qt_app.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtQuick/QQuickWindow>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>

// Building the application on Qt: the toolkit's start, the managed state and the plug-ins.
namespace shell::qt {

namespace {

auto log() { return base::log::logger("orvane_shell"); }

// Our views draw in software unless the environment asks otherwise. Their pages are small and mostly
// still, while the graphics driver that GPU drawing loads stays resident all day: about 80 MiB in the
// main process on a desktop without a GPU (Mesa's LLVM shader compiler), for nothing the user sees.
// Returns whether it set the platform plug-in's variable, which is read only as the application starts
// and is then taken out again, so that no program we start inherits it.
bool prefer_software_drawing() {
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
#if defined(__linux__)
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        return true;
    }
#endif
    return false;
}

void route_qt_message(QtMsgType type, const QMessageLogContext& where, const QString& message) {
    const std::string text = message.toStdString();
    // The engine's start-up report of its settings is for debugging only.
    if (type == QtInfoMsg && where.category != nullptr &&
        std::string_view(where.category) == "qt.webenginecontext") {
        type = QtDebugMsg;
    }
    switch (type) {
    case QtDebugMsg:
        log()->debug("{}", text);
        break;
    case QtInfoMsg:
        log()->info("{}", text);
        break;
    case QtWarningMsg:
        log()->warn("{}", text);
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        log()->error("{}", text);
        break;
    }
}

class QtApplication final : public Application {
  public:
    QtApplication(int argc, char** argv, Context context, Handlers handlers, std::vector<std::string> args)
        : argc_(argc), qt_(std::make_unique<QApplication>(argc_, argv)) {
        QApplication::setQuitOnLastWindowClosed(false);
        app_ = std::make_unique<QtApp>(std::move(context), std::move(handlers), std::move(args));
    }

    App& app() override { return *app_; }
    QtApp& qt_app() { return *app_; }

    [[noreturn]] void run(RunEventHook on_run_event) override {
        const int code = app_->run(std::move(on_run_event));
        base::log::flush(); // what the keyboard hook posted last
        base::log::logger("orvane_shell")->flush();
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
        std::fflush(stdout);
        std::fflush(stderr);
        // Worker threads and the program's own detached threads may still run; end without unwinding them.
        std::_Exit(code);
    }

  private:
    int argc_;
    std::unique_ptr<QApplication> qt_;
    std::unique_ptr<QtApp> app_;
};

} // namespace

} // namespace shell::qt

namespace shell {

void report_fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

base::Result<std::unique_ptr<Application>> Builder::build(Context context, int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]); // copied before the toolkit takes its own options out of argv
    }
    qt::register_schemes();
    const bool drawing_variable_set = qt::prefer_software_drawing();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(QString::fromStdString(context.package.name));
    QCoreApplication::setApplicationVersion(QString::fromStdString(context.version));
    QGuiApplication::setDesktopFileName(QString::fromStdString(context.identifier));

    const std::string icon = context.default_window_icon_png;
    auto application = std::make_unique<qt::QtApplication>(
        argc, argv, std::move(context),
        qt::Handlers{std::move(invoke_), std::move(setup_), std::move(window_event_)}, std::move(args));
    if (drawing_variable_set) {
        qunsetenv("QT_XCB_GL_INTEGRATION");
    }
    QPixmap pixmap;
    if (!icon.empty() &&
        pixmap.loadFromData(reinterpret_cast<const uchar*>(icon.data()), static_cast<uint>(icon.size()))) {
        QApplication::setWindowIcon(QIcon(pixmap));
    }
    App& app = application->app();
    for (const auto& place : states_) {
        place(app);
    }
    for (const Plugin& plugin : plugins_) {
        if (plugin.init) {
            auto result = plugin.init(app);
            if (!result) {
                return base::fail(std::move(result.error())
                                      .context(fmt::format("initialising the {} plug-in", plugin.name)));
            }
        }
    }
    // From here the toolkit's messages go through the program's log (before, to standard error).
    qInstallMessageHandler(qt::route_qt_message);
    return std::unique_ptr<Application>(std::move(application));
}

} // namespace shell
