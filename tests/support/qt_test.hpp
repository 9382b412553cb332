#pragma once

#include "shell/qt/qt_app.hpp"
#include "support/qt_spin.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

// For test programs that drive the Qt layer against a real web engine on the test's own main thread.
namespace test {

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
