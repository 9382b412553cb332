#pragma once

#include "support/eventually.hpp"

#include <QtCore/QCoreApplication>

#include <chrono>
#include <functional>

// For test programs that run Qt's event loop on the test's own main thread.
namespace test {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = EVENT_LIMIT) {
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

} // namespace test
