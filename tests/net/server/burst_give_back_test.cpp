/*
 * Drives a give-back on a real io_context and records when its steps run. The steps are plain
 * functions with no captures, so they note their times in file-level vectors, which a test clears
 * before it starts. Time is real: timers report large exchanges to the loop, and the checks
 * compare clock readings taken on it.
 */
#include "net/server/burst_give_back.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

namespace {

using net::server::BurstGiveBack;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<Clock::time_point> quick_step_runs;
std::vector<Clock::time_point> slow_step_runs;
void quick_step() noexcept { quick_step_runs.push_back(Clock::now()); }
void slow_step() noexcept { slow_step_runs.push_back(Clock::now()); }

// Runs the loop until `until`, calling `at` at each of `moments` after the start.
void run_calling(boost::asio::io_context& io, const std::vector<std::chrono::milliseconds>& moments,
              const std::function<void()>& at, std::chrono::milliseconds until) {
    // Destroying a timer cancels its wait, so all of them are held here until the loop has run.
    std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
    for (const auto moment : moments) {
        auto& timer = timers.emplace_back(std::make_unique<boost::asio::steady_timer>(io, moment));
        timer->async_wait([&](boost::system::error_code) { at(); });
    }
    io.run_for(until);
}

TEST(BurstGiveBack, EachStepRunsOnceABurstOnceItsQuietTimeHasPassedSinceTheLastLargeExchange) {
    quick_step_runs.clear();
    slow_step_runs.clear();
    boost::asio::io_context io;
    int background_calls = 0;
    auto give_back = BurstGiveBack::make(
        io.get_executor(),
        [&](std::move_only_function<void()> job) {
            // The job runs inline on the loop's thread, so the counter and the vectors need no
            // lock.
            ++background_calls;
            job();
        },
        {{100ms, quick_step}, {300ms, slow_step}});
    const auto start = Clock::now();
    Clock::time_point last;
    // A burst of large exchanges over 200 ms, then a lull.
    run_calling(io, {0ms, 50ms, 100ms, 150ms, 200ms}, [&] {
        last = Clock::now();
        give_back->large_exchange_done();
    }, 900ms);
    // Calls come 50 ms apart, less than the quick step's 100 ms, so it stays quiet until about 300
    // ms; the slow one follows near 500 ms, inside the 900 ms run.
    ASSERT_EQ(quick_step_runs.size(), 1u);
    ASSERT_EQ(slow_step_runs.size(), 1u);
    EXPECT_EQ(background_calls, 2);
    EXPECT_GE(quick_step_runs[0] - last, 100ms);
    EXPECT_GE(slow_step_runs[0] - last, 300ms);
    EXPECT_GT(last - start, 150ms);

    // The next burst gives back again.
    io.restart();
    // The counts go from one to two because the vectors are not cleared between bursts.
    run_calling(io, {0ms}, [&] { give_back->large_exchange_done(); }, 600ms);
    EXPECT_EQ(quick_step_runs.size(), 2u);
    EXPECT_EQ(slow_step_runs.size(), 2u);
}

TEST(BurstGiveBack, NothingRunsWithoutABackgroundNorOnceTheGiveBackIsGone) {
    quick_step_runs.clear();
    boost::asio::io_context io;
    auto without = BurstGiveBack::make(io.get_executor(), nullptr, {{10ms, quick_step}});
    without->large_exchange_done();
    auto gone = BurstGiveBack::make(io.get_executor(), [](std::move_only_function<void()> job) { job(); },
                                    {{10ms, quick_step}});
    gone->large_exchange_done();
    // Dropped while its 10 ms wait is still pending, before the loop has run at all.
    gone.reset();
    io.run_for(200ms);
    EXPECT_TRUE(quick_step_runs.empty());
}

}  // namespace
