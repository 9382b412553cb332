/*
 * Runs coroutines on worker threads that share one io_context, keeps blocking jobs on a separate
 * pool, and ends both in `shutdown`, which the destructor also calls.
 */
#include "base/runtime.hpp"

#include "base/log.hpp"

namespace base {

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
    for (std::size_t i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task<void> task, std::string what) {
    asio::co_spawn(io_, std::move(task), [what = std::move(what)](std::exception_ptr e) {
        if (!e) {
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            log::logger("orvane_desktop_lib")->error("{} failed: {}", what, ex.what());
        } catch (...) {
            log::logger("orvane_desktop_lib")->error("{} failed", what);
        }
    });
}

void Runtime::shutdown() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    guard_.reset();
    // Makes `run` return in each worker even with work queued, so the joins below can finish. Call
    // this from a thread that is not a worker, since a thread cannot join itself.
    io_.stop();
    for (auto& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
    blocking_.stop();
    blocking_.join();
}

Task<bool> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // as_tuple delivers a cancelled wait as an error code instead of an exception.
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

} // namespace base
