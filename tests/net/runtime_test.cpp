#include "net/runtime.hpp"

#include "base/error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <thread>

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

TEST(Runtime, BlockingWorkRunsOffTheCallingThread) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 2});
    const auto caller = std::this_thread::get_id();
    runtime.run([&]() -> asio::awaitable<void> {
        const auto worker = co_await runtime.blocking([] { return std::this_thread::get_id(); });
        EXPECT_NE(worker, caller);
        EXPECT_EQ(std::this_thread::get_id(), caller);

        bool ran = false;
        co_await runtime.blocking([&ran] { ran = true; });
        EXPECT_TRUE(ran);

        EXPECT_THROW(co_await runtime.blocking([]() -> int { throw base::Error("disk full"); }), base::Error);
    }());
}

}  // namespace
