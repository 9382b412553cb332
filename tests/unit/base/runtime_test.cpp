/*
 * Tests the coroutine runtime: timeouts, blocking jobs on a thread pool, channels and one-shots.
 * block_on runs a task and holds the test thread until its result is there; run_blocking hands a
 * callable to the blocking pool and turns an exception into an error result. Tests that depend on
 * queueing build the runtime with a single blocking thread, so jobs run one after another.
 */
#include "base/runtime.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Runtime, TimeoutCancelsTheSlowSide) {
    base::Runtime rt(2, 2);
    auto got = base::block_on(rt, []() -> base::Task<std::optional<bool>> {
        co_return co_await base::with_timeout(base::sleep_for(10s), 20ms);
    }());
    EXPECT_FALSE(got.has_value());
    auto fast = base::block_on(rt, []() -> base::Task<std::optional<bool>> {
        co_return co_await base::with_timeout(base::sleep_for(1ms), test::EVENT_LIMIT);
    }());
    ASSERT_TRUE(fast.has_value());
    EXPECT_TRUE(*fast);
}

TEST(Runtime, BlockingWorkDoesNotHoldTheWaiterPastItsLimit) {
    base::Runtime rt(1, 1);
    std::atomic<bool> finished{false};
    std::promise<void> release; // the slow job ends only when the test lets it
    const std::shared_future<void> released = release.get_future().share();
    auto slow = [&]() -> base::Task<std::optional<base::Result<int>>> {
        co_return co_await base::with_timeout(base::run_blocking(rt.blocking(),
                                                                 [&] {
                                                                     released.wait();
                                                                     finished = true;
                                                                     return 7;
                                                                 }),
                                              20ms);
    };
    // Comes back empty after 20ms although the job still waits on released: the limit frees the
    // waiter, not the blocking thread.
    auto got = base::block_on(rt, slow());
    EXPECT_FALSE(got.has_value());
    EXPECT_FALSE(finished.load()); // left to finish on its own thread
    // Must come before the next job: that one queues behind the slow job on the same thread and
    // would otherwise wait forever.
    release.set_value();
    // The lambda's captures live in the closure, not in the coroutine. The closure is a temporary
    // that lasts until block_on returns, so the task can use them throughout.
    auto quick = base::block_on(rt, [&]() -> base::Task<base::Result<int>> {
        co_return co_await base::run_blocking(rt.blocking(), [] { return 42; });
    }());
    EXPECT_EQ(quick, 42); // behind the slow job on the single blocking thread
    EXPECT_TRUE(finished.load());
}

TEST(Runtime, ABlockingJobThatThrowsIsAnError) {
    base::Runtime rt(1, 1);
    struct Case {
        std::function<int()> job;
        std::string error;
    };
    // An exception derived from std::exception adds its what() to the message; a thrown int has no
    // text, so the bare message stands.
    const std::vector<Case> cases = {
        {[]() -> int { throw std::runtime_error("the clipboard owner vanished"); },
         "the job panicked: the clipboard owner vanished"},
        {[]() -> int { throw 7; }, "the job panicked"},
    };
    for (const auto& c : cases) {
        auto got = base::block_on(rt, [&]() -> base::Task<base::Result<int>> {
            co_return co_await base::run_blocking(rt.blocking(), c.job);
        }());
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error().message(), c.error);
    }
    // The pool's one thread lives on.
    auto after = base::block_on(rt, [&]() -> base::Task<base::Result<int>> {
        co_return co_await base::run_blocking(rt.blocking(), [] { return 5; });
    }());
    EXPECT_EQ(after, 5);
}

TEST(Runtime, ChannelKeepsOrderAndEndsWhenClosed) {
    base::Runtime rt(2, 1);
    base::Channel<int> ch(rt.executor());
    // All values are sent before anyone receives, so the channel has to store them, and closing
    // must not drop what is queued.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(ch.send(i));
    }
    ch.close();
    auto sum = base::block_on(rt, [ch]() -> base::Task<long> {
        long total = 0;
        int expected = 0;
        while (auto v = co_await ch.receive()) {
            // A value out of turn ends the task with -1, which cannot be mistaken for the right
            // sum, 999 * 1000 / 2 = 499500.
            if (*v != expected++) {
                co_return -1;
            }
            total += *v;
        }
        co_return total;
    }());
    EXPECT_EQ(sum, 999L * 1000 / 2);
}

TEST(Runtime, OneShotSendsOnce) {
    base::Runtime rt(1, 1);
    base::OneShot<std::string> shot(rt.executor());
    // The join comes before receive, so both sends are over by then; the copies of shot share one
    // slot, which keeps the first value.
    std::thread([shot] {
        shot.send("first");
        shot.send("second");
    }).join();
    auto v = base::block_on(rt, shot.receive());
    EXPECT_EQ(v, "first");
}

} // namespace
