#pragma once

#include "base/error.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace base {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<T>;

// The async run time: coroutines on a few worker threads, and a separate pool for calls that block
// (credential store, clipboard, paste). Workers never block.
class Runtime {
public:
    explicit Runtime(std::size_t workers = 4, std::size_t blocking_threads = 8);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& blocking() { return blocking_; }

    // Starts a coroutine on the workers. Its failure (a thrown exception) is logged with `what`.
    void spawn(Task<void> task, std::string what);

    // Posts a plain function to the workers.
    void post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

    // Stops the workers and waits for them; pending work is dropped.
    void shutdown();

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

// A value sent once from any thread and awaited by one coroutine. Dropping the last sender without
// sending ends the wait with nothing.
template <class T>
class OneShot {
public:
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

    explicit OneShot(asio::any_io_executor executor) : channel_(std::make_shared<Channel>(executor, 1)) {}

    // Sends the value; later sends are ignored. Never blocks.
    void send(T value) const { channel_->try_send(boost::system::error_code{}, std::move(value)); }
    void close() const { channel_->close(); }

    // The value, or nothing when the channel was closed or the wait was cancelled.
    Task<std::optional<T>> receive() const {
        auto [ec, value] = co_await channel_->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return std::nullopt;
        }
        co_return std::optional<T>(std::move(value));
    }

private:
    std::shared_ptr<Channel> channel_;
};

// A queue without a bound: sends never wait. Closing lets the receiver drain what was sent first.
template <class T>
class Channel {
public:
    using Impl = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

    explicit Channel(asio::any_io_executor executor)
        : impl_(std::make_shared<Impl>(executor, std::numeric_limits<std::size_t>::max())),
          closed_(std::make_shared<std::atomic<bool>>(false)) {}

    // False once the channel is closed.
    bool send(T value) const {
        if (closed_->load()) {
            return false;
        }
        return impl_->try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
    }
    void close() const {
        if (!closed_->exchange(true)) {
            impl_->try_send(boost::system::error_code{}, std::optional<T>());
        }
    }
    bool is_open() const { return !closed_->load(); }

    // The next value; nothing once the channel is closed and drained, or when cancelled.
    Task<std::optional<T>> receive() const {
        auto [ec, value] = co_await impl_->async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return std::nullopt;
        }
        if (!value) {
            impl_->try_send(boost::system::error_code{}, std::optional<T>()); // let other receivers end too
        }
        co_return value;
    }

private:
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<std::atomic<bool>> closed_;
};

// Waits for the duration. Returns false when the wait was cancelled.
Task<bool> sleep_for(std::chrono::steady_clock::duration duration);

// Races `task` against a timer: the task's value, or nothing when the time ran out first (the task
// is then cancelled, and its clean-up runs).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    auto result = co_await (std::move(task) || sleep_for(limit));
    if (result.index() == 0) {
        co_return std::optional<T>(std::move(std::get<0>(result)));
    }
    co_return std::nullopt;
}

// Runs `fn` on the blocking pool and awaits its value without blocking a worker. A job that does not
// complete is an error whose message describes why: "the job panicked: {}" with what it threw (a throw
// must not reach the pool's thread, where it would end the process), or "the job was cancelled" when
// the awaiting coroutine is cancelled (by a timeout, for one); `fn` then finishes on its own thread and
// its value is dropped.
template <class F>
auto run_blocking(asio::thread_pool& pool, F fn) -> Task<Result<std::invoke_result_t<F&>>> {
    using R = std::invoke_result_t<F&>;
    OneShot<Result<R>> done(co_await asio::this_coro::executor);
    asio::post(pool, [fn = std::move(fn), done]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
                done.send(Result<R>());
            } else {
                done.send(Result<R>(tl::in_place, fn()));
            }
        } catch (const std::exception& e) {
            done.send(fail(fmt::format("the job panicked: {}", e.what())));
        } catch (...) {
            done.send(fail("the job panicked"));
        }
    });
    auto outcome = co_await done.receive();
    if (!outcome) {
        co_return fail("the job was cancelled");
    }
    co_return std::move(*outcome);
}

// Runs a coroutine to its end from a thread that is not a worker, blocking that thread.
template <class T>
T block_on(Runtime& runtime, Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [&promise](std::exception_ptr e, T value) {
        if (e) {
            promise.set_exception(e);
        } else {
            promise.set_value(std::move(value));
        }
    });
    return future.get();
}

inline void block_on(Runtime& runtime, Task<void> task) {
    std::promise<void> promise;
    auto future = promise.get_future();
    asio::co_spawn(runtime.executor(), std::move(task), [&promise](std::exception_ptr e) {
        if (e) {
            promise.set_exception(e);
        } else {
            promise.set_value();
        }
    });
    future.get();
}

} // namespace base
