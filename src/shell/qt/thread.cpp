/*
 * Runs a function on a new thread of the requested stack size and blocks the caller until it
 * returns.
 */
#include "shell/thread.hpp"

#include <QtCore/QThread>

#include <memory>

namespace shell {

base::Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
    bool ran = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        ran = true;
        fn();
    }));
    thread->setStackSize(static_cast<uint>(stack_bytes));
    thread->start();
    thread->wait();
    // Needs no lock: wait() has returned, so the thread is done with `ran`.
    if (!ran) {
        return base::fail("the thread could not be started");
    }
    return {};
}

} // namespace shell
