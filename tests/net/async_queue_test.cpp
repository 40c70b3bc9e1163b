// The hand-over queue closed by a consumer that answers what it will never
// read.

#include "net/async_queue.hpp"

#include "net/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

namespace asio = boost::asio;

namespace {

// A popped item belongs to its reader, so the hand-back holds just the rest, in push order.
TEST(AsyncQueue, CloseAndTakeHandsBackWhatNoPopTookAndTakesNoMore) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    runtime.run([]() -> asio::awaitable<void> {
        net::AsyncQueue<std::string> queue;
        queue.push("read");
        queue.push("left 1");
        queue.push("left 2");
        EXPECT_EQ(co_await queue.pop(), std::optional<std::string>("read"));

        EXPECT_EQ(queue.close_and_take(), (std::deque<std::string>{"left 1", "left 2"}));
        EXPECT_TRUE(queue.drained());
        // A push after the close is dropped: the next pop gives nullopt instead of "late", and a
        // second take finds nothing.
        queue.push("late");
        EXPECT_EQ(co_await queue.pop(), std::nullopt);
        EXPECT_TRUE(queue.close_and_take().empty());
    }());
}

TEST(AsyncQueue, CloseAndTakeEndsAWaitingPop) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    runtime.run([]() -> asio::awaitable<void> {
        const auto io = co_await asio::this_coro::executor;
        net::AsyncQueue<int> queue;
        // The outer optional tells whether the pop has ended, the inner one what it gave, so an
        // ended pop without an item differs from one still waiting.
        std::optional<std::optional<int>> got;
        // The detached coroutine refers to this frame's queue and got, so the frame must not end
        // before the pop does; the loop below waits for that.
        asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await queue.pop(); }, asio::detached);
        co_await asio::post(io, asio::use_awaitable);  // the pop waits now
        EXPECT_FALSE(got);
        EXPECT_TRUE(queue.close_and_take().empty());
        while (!got) co_await asio::post(io, asio::use_awaitable);
        EXPECT_EQ(*got, std::nullopt);
    }());
}

}  // namespace
