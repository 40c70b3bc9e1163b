#include "net/runtime.hpp"

#include "base/error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

TEST(Runtime, RunsTheMainTaskOnTheCallingThread) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 2});
    const auto caller = std::this_thread::get_id();
    const auto seen = runtime.run([&]() -> asio::awaitable<std::vector<std::thread::id>> {
        std::vector<std::thread::id> threads{std::this_thread::get_id()};
        // A timer of the I/O context completes on a worker; the task resumes here.
        asio::steady_timer timer(runtime.executor(), 10ms);
        co_await timer.async_wait(asio::use_awaitable);
        threads.push_back(std::this_thread::get_id());
        co_return threads;
    }());
    for (const auto id : seen) {
        EXPECT_EQ(id, caller);
    }
}

// Successive executors are the loops in turn, each served by a thread of
// its own: what is bound to one stays on its thread.
TEST(Runtime, HandsOutItsLoopsInTurn) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    EXPECT_EQ(runtime.io_executors().size(), 2u);
    const auto thread_of = [&](const asio::any_io_executor& executor) {
        return runtime.run(asio::co_spawn(
            executor, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
            asio::use_awaitable));
    };
    const auto first = runtime.executor();
    const auto second = runtime.executor();
    EXPECT_NE(thread_of(first), thread_of(second));
    EXPECT_EQ(thread_of(first), thread_of(runtime.executor()));
    EXPECT_EQ(thread_of(first), thread_of(first));
}

TEST(Runtime, ReturnsTheValueOrRethrows) {
    net::Runtime runtime({.io_threads = 1});
    EXPECT_EQ(runtime.run([]() -> asio::awaitable<int> { co_return 42; }()), 42);
    EXPECT_THROW(runtime.run([]() -> asio::awaitable<void> {
        throw base::Error("boom");
        co_return;
    }()),
                 base::Error);
    // The runtime stays usable after a failure.
    EXPECT_EQ(runtime.run([]() -> asio::awaitable<std::string> { co_return "again"; }()), "again");
}

// Both pools run their jobs the same way: off the caller, resuming it on
// its own thread with the value or the exception.
TEST(Runtime, PooledWorkRunsOffTheCallingThread) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 2, .compute_threads = 1});
    const auto caller = std::this_thread::get_id();
    const auto on_blocking = [&](auto job) { return runtime.blocking(std::move(job)); };
    const auto on_compute = [&](auto job) { return runtime.compute(std::move(job)); };
    const auto check = [&](const auto& offload) -> asio::awaitable<void> {
        const auto worker = co_await offload([] { return std::this_thread::get_id(); });
        EXPECT_NE(worker, caller);
        EXPECT_EQ(std::this_thread::get_id(), caller);

        bool ran = false;
        co_await offload([&ran] { ran = true; });
        EXPECT_TRUE(ran);

        EXPECT_THROW(co_await offload([]() -> int { throw base::Error("disk full"); }), base::Error);
    };
    runtime.run(check(on_blocking));
    runtime.run(check(on_compute));
}

// A job no one awaits runs on the blocking pool, never on an I/O loop's
// thread; one that throws is logged and the pool goes on.
TEST(Runtime, PostedBlockingWorkRunsOffTheIoThreads) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    std::vector<std::thread::id> io_threads;
    for (const auto& loop : runtime.io_executors()) {
        io_threads.push_back(runtime.run(asio::co_spawn(
            loop, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
            asio::use_awaitable)));
    }
    runtime.post_blocking([] { throw base::Error("a job broke"); });
    std::promise<std::thread::id> ran;
    runtime.post_blocking([&ran] { ran.set_value(std::this_thread::get_id()); });
    const auto worker = ran.get_future().get();
    EXPECT_NE(worker, std::this_thread::get_id());
    for (const auto id : io_threads) EXPECT_NE(worker, id);
}

// Hashing fills the compute pool without holding up the store: with every
// compute worker busy and more compute work queued, a blocking job still
// runs, and the queued compute job waits for a free compute worker.
TEST(Runtime, BlockingWorkDoesNotQueueBehindComputeWork) {
    constexpr int compute_threads = 2;
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1, .compute_threads = compute_threads});
    std::latch busy(compute_threads);
    std::latch release(1);
    std::atomic<bool> queued_ran = false;
    std::vector<std::future<void>> held;
    for (int i = 0; i < compute_threads; ++i) {
        held.push_back(asio::co_spawn(runtime.executor(), runtime.compute([&] {
            busy.count_down();
            release.wait();
        }),
                                      asio::use_future));
    }
    held.push_back(
        asio::co_spawn(runtime.executor(), runtime.compute([&] { queued_ran = true; }), asio::use_future));
    busy.wait();

    EXPECT_EQ(runtime.run(runtime.blocking([] { return 7; })), 7);
    EXPECT_FALSE(queued_ran);

    release.count_down();
    for (auto& job : held) {
        job.get();
    }
    EXPECT_TRUE(queued_ran);
}

}  // namespace
