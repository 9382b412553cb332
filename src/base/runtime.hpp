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
#include <boost/asio/strand.hpp>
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

template <class T> using Task = asio::awaitable<T>;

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

namespace detail {

// A channel with the strand its sends go through. In Boost 1.81 a send from a thread outside the run
// time that completes a waiting receive loses one of the run time's outstanding works, so the workers
// may stop with the receiver never resumed; a send is therefore made on the run time's own threads,
// in the order it was asked for.
template <class Impl> struct Sending {
    Sending(asio::any_io_executor executor, std::size_t capacity)
        : channel(executor, capacity), order(asio::make_strand(executor)) {}

    template <class F> static void on_strand(const std::shared_ptr<Sending>& self, F fn) {
        asio::post(self->order, [self, fn = std::move(fn)]() mutable { fn(self->channel); });
    }

    Impl channel;
    asio::strand<asio::any_io_executor> order;
};

} // namespace detail

// A value sent once from any thread and awaited by one coroutine.
template <class T> class OneShot {
  public:
    using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

    explicit OneShot(asio::any_io_executor executor)
        : core_(std::make_shared<detail::Sending<Channel>>(executor, 1)) {}

    // Sends the value; later sends are ignored. Never blocks.
    void send(T value) const {
        detail::Sending<Channel>::on_strand(core_, [value = std::move(value)](Channel& channel) mutable {
            channel.try_send(boost::system::error_code{}, std::move(value));
        });
    }
    void close() const {
        detail::Sending<Channel>::on_strand(core_, [](Channel& channel) { channel.close(); });
    }

    // The value, or nothing when the channel was closed or the wait was cancelled.
    Task<std::optional<T>> receive() const {
        auto [ec, value] = co_await core_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return std::nullopt;
        }
        co_return std::optional<T>(std::move(value));
    }

  private:
    std::shared_ptr<detail::Sending<Channel>> core_;
};

// A queue without a bound: sends never wait. Closing lets the receiver drain what was sent first.
template <class T> class Channel {
  public:
    using Impl = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;

    explicit Channel(asio::any_io_executor executor)
        : core_(std::make_shared<detail::Sending<Impl>>(executor, std::numeric_limits<std::size_t>::max())),
          closed_(std::make_shared<std::atomic<bool>>(false)) {}

    // False once the channel is closed.
    bool send(T value) const {
        if (closed_->load()) {
            return false;
        }
        detail::Sending<Impl>::on_strand(core_, [value = std::move(value)](Impl& channel) mutable {
            channel.try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
        });
        return true;
    }
    void close() const {
        if (!closed_->exchange(true)) {
            detail::Sending<Impl>::on_strand(core_, [](Impl& channel) {
                channel.try_send(boost::system::error_code{}, std::optional<T>());
            });
        }
    }
    bool is_open() const { return !closed_->load(); }

    // The next value; nothing once the channel is closed and drained, or when cancelled.
    Task<std::optional<T>> receive() const {
        auto [ec, value] = co_await core_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return std::nullopt;
        }
        if (!value) {
            core_->channel.try_send(boost::system::error_code{},
                                    std::optional<T>()); // let other receivers end too
        }
        co_return value;
    }

  private:
    std::shared_ptr<detail::Sending<Impl>> core_;
    std::shared_ptr<std::atomic<bool>> closed_;
};

// Waits for the duration. Returns false when the wait was cancelled.
Task<bool> sleep_for(std::chrono::steady_clock::duration duration);

// Runs `task` on a strand of its own and awaits it. Asio's awaitable operators (`||`, `&&`) are not safe
// where several threads run the executor: their branches complete, and cancel each other, unguarded
// (a timeout could then wait for ever). Awaited through this, a group's branches take turns.
template <class T> Task<T> on_strand(Task<T> task) {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_return co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
}

// Races `task` against a timer: the task's value, or nothing when the time ran out first (the task
// is then cancelled, and its clean-up runs).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    auto result = co_await on_strand(std::move(task) || sleep_for(limit));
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
template <class T> T block_on(Runtime& runtime, Task<T> task) {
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
