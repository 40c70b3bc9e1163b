// Work raced against an interruption, and a drain that a second signal cuts
// short, with queues standing in for the work and the signal.

#include "net/drain.hpp"
#include "net/interrupt.hpp"

#include "base/error.hpp"
#include "net/async_queue.hpp"
#include "net/runtime.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Completes when `queue` yields; a cancelled wait throws, as Asio's do.
asio::awaitable<void> signal_from(net::AsyncQueue<int>& queue) {
    const auto item = co_await queue.pop();  // named: g++ 12 miscompiles it inside a condition
    if (!item) throw boost::system::system_error(asio::error::operation_aborted);
}

TEST(UnlessInterrupted, TheInterruptWinsEvenAsTheWorkEnds) {
    struct Case {
        std::string name;
        bool work_ready;
        bool signal_ready;
        bool work_fails;
        std::optional<int> result;  ///< none: interrupted
        bool throws = false;
    };
    const std::vector<Case> cases = {
        {"the work ends first", true, false, false, 7},
        {"the signal comes first", false, true, false, std::nullopt},
        {"both at once", true, true, false, std::nullopt},
        {"the work fails", true, false, true, std::nullopt, true},
        {"the work fails as the signal comes", true, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
        net::AsyncQueue<int> work_queue;
        net::AsyncQueue<int> signal_queue;
        if (c.work_ready) work_queue.push(7);
        if (c.signal_ready) signal_queue.push(1);
        bool work_over = false;
        const auto work = [&]() -> asio::awaitable<int> {
            const auto value = co_await work_queue.pop();
            work_over = true;
            if (c.work_fails) throw base::Error("work failed");
            co_return value.value_or(-1);
        };
        const auto race = [&]() -> asio::awaitable<std::optional<int>> {
            auto working = work();  // named: g++ 12 mishandles a temporary argument of a co_await
            auto signalled = signal_from(signal_queue);
            co_return co_await net::unless_interrupted(std::move(working), std::move(signalled));
        };
        if (c.throws) {
            EXPECT_THROW(runtime.run(race()), base::Error) << c.name;
            continue;
        }
        EXPECT_EQ(runtime.run(race()), c.result) << c.name;
        // An interrupted work has been cancelled and has ended before the race does.
        EXPECT_TRUE(work_over) << c.name;
    }
}

TEST(DrainUnlessInterrupted, ASignalEndsTheWorkAndTheDrainWaitsForItToGo) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    net::AsyncQueue<int> emptied;
    net::AsyncQueue<int> signal;
    std::vector<std::string> steps;
    const auto drain = [&](std::chrono::milliseconds limit) -> asio::awaitable<void> {
        steps.push_back("drain " + std::to_string(limit.count()));
        co_await emptied.pop();
    };
    const auto cut_short = [&] {
        steps.push_back("cut short");
        emptied.push(1);
    };
    signal.push(1);
    EXPECT_FALSE(runtime.run(net::drain_unless_interrupted(drain, 5000ms, signal_from(signal), cut_short)));
    EXPECT_EQ(steps, (std::vector<std::string>{"drain 5000", "cut short", "drain 5000"}));

    // Emptied before any signal: the drain is not cut short.
    steps.clear();
    emptied.push(1);
    EXPECT_TRUE(runtime.run(net::drain_unless_interrupted(drain, 5000ms, signal_from(signal), cut_short)));
    EXPECT_EQ(steps, (std::vector<std::string>{"drain 5000"}));
}

}  // namespace
