// The shutdown signal with real signals raised in this process: each one is
// kept for a wait of its own, whether or not someone waits when it comes.

#include "pellox/shutdown.hpp"

#include "net/interrupt.hpp"
#include "net/runtime.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Whether `shutdown` has a signal for a wait that is given `grace` to see
// one; the wait is cancelled otherwise.
asio::awaitable<bool> has_signal(pellox::ShutdownSignal& shutdown) {
    const auto grace = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
        co_await timer.async_wait(asio::use_awaitable);
    };
    auto waited = grace();
    auto signal = shutdown.wait();
    co_return !co_await net::unless_interrupted(std::move(waited), std::move(signal));
}

TEST(ShutdownSignal, EachSignalIsKeptForAWaitOfItsOwn) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        pellox::ShutdownSignal shutdown(runtime.main_executor());
        EXPECT_FALSE(shutdown.received()) << number;
        // Two signals while no one waits: one for each of two waits, then none.
        ASSERT_EQ(std::raise(number), 0);
        ASSERT_EQ(std::raise(number), 0);
        runtime.run([&]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await has_signal(shutdown)) << number;
            EXPECT_TRUE(shutdown.received()) << number;
            EXPECT_TRUE(co_await has_signal(shutdown)) << number;
            // The cancelled wait took nothing: a signal after it is still seen.
            EXPECT_FALSE(co_await has_signal(shutdown)) << number;
            std::raise(number);
            EXPECT_TRUE(co_await has_signal(shutdown)) << number;
        }());
    }
}

}  // namespace
