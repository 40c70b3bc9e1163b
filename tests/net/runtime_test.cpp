#include "net/runtime.hpp"

#include "base/error.hpp"
#include "net/async_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <string>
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

// Every pool runs its jobs the same way: off the caller, resuming it on its
// own thread with the value or the exception.
TEST(Runtime, PooledWorkRunsOffTheCallingThread) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 2, .hashing_threads = 1, .message_threads = 1});
    const auto caller = std::this_thread::get_id();
    const auto check = [&](const net::WorkPool& pool) -> asio::awaitable<void> {
        const auto worker = co_await pool.run([] { return std::this_thread::get_id(); });
        EXPECT_NE(worker, caller);
        EXPECT_EQ(std::this_thread::get_id(), caller);

        bool ran = false;
        co_await pool.run([&ran] { ran = true; });
        EXPECT_TRUE(ran);

        EXPECT_THROW(co_await pool.run([]() -> int { throw base::Error("disk full"); }), base::Error);
        EXPECT_EQ(pool.jobs_run(), 3u);
    };
    const net::Pools& pools = runtime.pools();
    for (const net::WorkPool* pool : {&pools.blocking, &pools.hashing, &pools.messages}) runtime.run(check(*pool));
}

// A job no one awaits runs on its pool, never on an I/O loop's thread; one
// that throws is logged and the pool goes on.
TEST(Runtime, PostedWorkRunsOffTheIoThreads) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    std::vector<std::thread::id> io_threads;
    for (const auto& loop : runtime.io_executors()) {
        io_threads.push_back(runtime.run(asio::co_spawn(
            loop, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); },
            asio::use_awaitable)));
    }
    for (const net::WorkPool* pool : {&runtime.pools().blocking, &runtime.pools().messages}) {
        pool->post([] { throw base::Error("a job broke"); });
        std::promise<std::thread::id> ran;
        pool->post([&ran] { ran.set_value(std::this_thread::get_id()); });
        const auto worker = ran.get_future().get();
        EXPECT_NE(worker, std::this_thread::get_id());
        for (const auto id : io_threads) EXPECT_NE(worker, id);
    }
}

// Each kind of work has threads of its own: with every hashing thread busy
// and more hashing queued, the store's work and a large message's parse
// still run, and the queued hash waits for a free hashing thread.
TEST(Runtime, NoPoolsWorkQueuesBehindHashing) {
    constexpr int hashing_threads = 2;
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1, .hashing_threads = hashing_threads});
    const net::Pools& pools = runtime.pools();
    std::latch busy(hashing_threads);
    std::latch release(1);
    std::atomic<bool> queued_ran = false;
    std::vector<std::future<void>> held;
    for (int i = 0; i < hashing_threads; ++i) {
        held.push_back(asio::co_spawn(runtime.executor(), pools.hashing.run([&] {
            busy.count_down();
            release.wait();
        }),
                                      asio::use_future));
    }
    held.push_back(asio::co_spawn(runtime.executor(), pools.hashing.run([&] { queued_ran = true; }), asio::use_future));
    busy.wait();

    EXPECT_EQ(runtime.run(pools.blocking.run([] { return 7; })), 7);
    EXPECT_EQ(runtime.run(pools.messages.run([] { return 8; })), 8);
    EXPECT_FALSE(queued_ran);

    release.count_down();
    for (auto& job : held) {
        job.get();
    }
    EXPECT_TRUE(queued_ran);
}

// The hashing queue holds its bound and no more: one job past it is refused
// at once, and a seat a thread has taken is free again. Each job has an
// owner of its own, so that none is past its owner's share.
TEST(Runtime, TheHashingQueueIsBounded) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1, .hashing_threads = 1, .hashing_queue = 2});
    const net::WorkPool& hashing = runtime.pools().hashing;
    runtime.run([&]() -> asio::awaitable<void> {
        // Everything here starts on the main loop, in the order it is spawned.
        const auto main = co_await asio::this_coro::executor;
        const auto next_turn = [&] { return asio::post(main, asio::use_awaitable); };
        net::AsyncQueue<bool> finished;
        int owners = 0;
        const auto spawn = [&](std::function<void()> job) {
            asio::co_spawn(main, hashing.run(std::move(job), std::to_string(++owners)),
                           [&finished](std::exception_ptr) { finished.push(true); });
        };
        const auto refused = [&]() -> asio::awaitable<bool> {
            try {
                co_await hashing.run([] {}, std::to_string(++owners));
            } catch (const net::PoolShareFull&) {
                co_return false;
            } catch (const net::PoolFull&) {
                co_return true;
            }
            co_return false;
        };
        std::latch busy(1);
        std::latch release(1);
        spawn([&] {
            busy.count_down();
            release.wait();
        });
        co_await next_turn();
        busy.wait();
        // The running job holds the thread, not a seat: two more wait.
        spawn([] {});
        spawn([] {});
        co_await next_turn();
        EXPECT_TRUE(co_await refused());
        EXPECT_TRUE(co_await refused());
        release.count_down();
        for (int i = 0; i < 3; ++i) co_await finished.pop();
        EXPECT_FALSE(co_await refused());
    }());
    EXPECT_EQ(hashing.jobs_run(), 4u);
}

// Jobs waiting are taken by owner in turn, each owner's oldest first, so
// that a newcomer waits behind one job of each owner before it however
// many those queue; an owner past its share of the queue (a quarter) is
// refused PoolShareFull while others still get seats, and a full queue is
// PoolFull, not PoolShareFull, for an owner with none waiting.
TEST(Runtime, TheHashingQueueTakesOwnersInTurnAndHoldsEachToItsShare) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1, .hashing_threads = 1, .hashing_queue = 8});
    const net::WorkPool& hashing = runtime.pools().hashing;
    std::vector<std::string> ran;  // written by the pool's one thread alone
    runtime.run([&]() -> asio::awaitable<void> {
        const auto main = co_await asio::this_coro::executor;
        const auto next_turn = [&] { return asio::post(main, asio::use_awaitable); };
        net::AsyncQueue<bool> finished;
        std::size_t spawned = 0;
        const auto spawn = [&](std::string owner, std::function<void()> job) {
            ++spawned;
            asio::co_spawn(main, hashing.run(std::move(job), std::move(owner)),
                           [&finished](std::exception_ptr) { finished.push(true); });
        };
        const auto queue = [&](const std::string& owner, const std::string& name) {
            spawn(owner, [&ran, name] { ran.push_back(name); });
        };
        // What a job of `owner` gets at once: "seat", "share" or "full".
        const auto tried = [&](std::string owner) -> asio::awaitable<std::string> {
            try {
                co_await hashing.run([] {}, std::move(owner));
            } catch (const net::PoolShareFull&) {
                co_return "share";
            } catch (const net::PoolFull&) {
                co_return "full";
            }
            co_return "seat";
        };
        std::latch busy(1);
        std::latch release(1);
        spawn("a", [&] {
            busy.count_down();
            release.wait();
        });
        co_await next_turn();
        busy.wait();
        queue("a", "a1");
        queue("a", "a2");
        queue("b", "b1");
        queue("c", "c1");
        queue("b", "b2");
        queue("", "unowned");
        co_await next_turn();
        EXPECT_EQ(co_await tried("a"), "share");
        EXPECT_EQ(co_await tried("b"), "share");
        queue("d", "d1");
        queue("e", "e1");
        co_await next_turn();
        EXPECT_EQ(co_await tried("f"), "full");
        EXPECT_EQ(co_await tried("a"), "share");
        release.count_down();
        for (std::size_t i = 0; i < spawned; ++i) co_await finished.pop();
        EXPECT_EQ(co_await tried("a"), "seat");
    }());
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1", "c1", "unowned", "d1", "e1", "a2", "b2"}));
}

// No pool: the job runs at once where it is awaited or posted.
TEST(Runtime, WithoutAPoolAJobRunsWhereItIs) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    const net::WorkPool none;
    EXPECT_FALSE(none);
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(runtime.run(none.run([] { return std::this_thread::get_id(); })), caller);
    std::thread::id posted;
    none.post([&posted] { posted = std::this_thread::get_id(); });
    EXPECT_EQ(posted, caller);
}

}  // namespace
