#pragma once

#include "shell/qt/qt_app.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

// For test programs that drive the Qt layer against a real web engine on the test's own main thread.
namespace test {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for the whole time: for what must have had its chance to happen (or not) by then.
inline void spin_for(std::chrono::milliseconds time) {
    spin_until([] { return false; }, time);
}

// The body of such a program's main: the web engine's data in a folder of its own, our schemes, the
// toolkit, one QtApp for every test (`app` points at it meanwhile, after `prepare` has run).
inline int run_qt_tests(int argc,
                        char** argv,
                        shell::Context context,
                        shell::qt::Handlers handlers,
                        shell::qt::QtApp*& app,
                        const std::function<void(shell::qt::QtApp&)>& prepare = {}) {
    QTemporaryDir data;
    setenv("LOCALAPPDATA", data.path().toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", data.path().toUtf8().constData(), 1);
    shell::qt::register_schemes();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        shell::qt::QtApp qt_app(std::move(context), std::move(handlers), {});
        if (prepare) {
            prepare(qt_app);
        }
        app = &qt_app;
        status = RUN_ALL_TESTS();
        qt_app.shutdown();
        app = nullptr;
    }
    return status;
}

} // namespace test
