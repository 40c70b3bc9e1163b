/*
 * Checks the limiter that writes a flooding message at most about once a second per kind and
 * counts what it held back. A kind's first warning is written at once; later ones are only counted
 * until a second has passed, when the next warning or an explicit report writes the total. The
 * tests move a shared hand-driven clock, so each sets it before its first warning, and read the
 * lines back from a captured log.
 */
#include "base/log/rate_limited.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_log.hpp"

namespace {

using namespace std::chrono_literals;

// The clock of the kinds under test, moved by hand.
std::atomic<std::int64_t> flood_clock_ms{0};

// Read by the limiter in place of the real clock, possibly from several threads at once, hence the
// atomic behind it.
std::chrono::steady_clock::time_point flood_clock() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(flood_clock_ms.load()));
}

// The optionals tell a field missing from the line apart from one logged as 0.
struct FloodLine {
    std::string message;
    std::optional<std::uint64_t> not_logged;
    std::optional<std::int64_t> bound;
};

std::vector<FloodLine> flood_lines(const support::CapturedLog& log) {
    std::vector<FloodLine> lines;
    for (const auto& event : log.events()) {
        // A non-fatal check, since gtest's ASSERT macros cannot be used in a function that returns
        // a value. Error kinds would fail here, so their test reads the events directly.
        EXPECT_EQ(event["level"], "WARN");
        const auto& fields = event["fields"];
        FloodLine line{fields["message"].get<std::string>(), std::nullopt, std::nullopt};
        if (fields.contains("not_logged")) line.not_logged = fields["not_logged"].get<std::uint64_t>();
        if (fields.contains("bound")) line.bound = fields["bound"].get<std::int64_t>();
        lines.push_back(line);
    }
    return lines;
}

TEST(RateLimited, AFloodWritesALineASecondAndEveryWarningIsCounted) {
    flood_clock_ms = 0;
    const support::CapturedLog log("flood=warn");
    base::log::RateLimited refused("flood", "refused: the bound is reached", flood_clock);
    // 10 a millisecond for 2.5 s, then quiet.
    for (std::int64_t ms = 0; ms < 2500; ++ms) {
        // Of the 25000 warnings the first is a line by itself. At 1 s, 9999 are held and the
        // warning that triggers the line makes 10000; the same happens at 2 s. Then 9 remain from
        // that millisecond and 4990 from the next 499, which gives the tail of 4999.
        flood_clock_ms = ms;
        for (int i = 0; i < 10; ++i) refused.warn({{"bound", 7}});
    }
    base::log::report_held_back();  // 2.499 s: the second since the last line is not over
    flood_clock_ms = 3000;
    base::log::report_held_back();
    base::log::report_held_back();  // nothing held back any more

    const auto lines = flood_lines(log);
    // Fatal, because the loop below indexes the expected counts by line.
    ASSERT_EQ(lines.size(), 4u);
    // At 0 s the first with its fields; at 1 s and 2 s the count of the
    // second before, the warning that wrote it included; at 3 s the tail.
    const std::vector<std::optional<std::uint64_t>> counts = {std::nullopt, 10000, 10000, 4999};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].message, "refused: the bound is reached");
        EXPECT_EQ(lines[i].not_logged, counts[i]) << i;
        EXPECT_EQ(lines[i].bound, i == 0 ? std::optional<std::int64_t>(7) : std::nullopt) << i;
    }
}

TEST(RateLimited, KindsAreCountedApartAndTheStopWritesWhatIsHeld) {
    flood_clock_ms = 10'000;
    const support::CapturedLog log("flood=warn");
    base::log::RateLimited queue("flood", "queue full", flood_clock);
    base::log::RateLimited budget("flood", "budget taken", flood_clock);
    for (int i = 0; i < 3; ++i) queue.warn();
    // Written at once with nothing held back after it, so the report adds no second line for this
    // kind.
    budget.warn();
    flood_clock_ms = 10'200;
    base::log::report_held_back();  // too soon for the queue's count
    // Writes the queue's 2 held warnings only 200 ms after its line, without waiting for the
    // second to end.
    base::log::report_held_back(base::log::Held::all);
    queue.warn();  // the stop's line counts as one: this waits its second

    const auto lines = flood_lines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "queue full");
    EXPECT_EQ(lines[1].message, "budget taken");
    EXPECT_EQ(lines[2].message, "queue full");
    EXPECT_EQ(lines[2].not_logged, 2u);
    // The clock has not moved, so the single waiting warning comes out only because everything
    // held is asked for.
    base::log::report_held_back(base::log::Held::all);
    EXPECT_EQ(flood_lines(log).back().not_logged, 1u);
}

TEST(RateLimited, AnErrorKindWritesItsLineAndItsCountAsErrors) {
    flood_clock_ms = 30'000;
    const support::CapturedLog log("flood=warn");
    base::log::RateLimited ran_out("flood", "memory ran out", flood_clock);
    // The first is written and the other 4 are held, to be reported at the same level.
    for (int i = 0; i < 5; ++i) ran_out.error();
    base::log::report_held_back(base::log::Held::all);

    const auto& events = log.events();
    ASSERT_EQ(events.size(), 2u);
    for (const auto& event : events) EXPECT_EQ(event["level"], "ERROR");
    EXPECT_EQ(events[1]["fields"]["not_logged"], 4);
}

TEST(RateLimited, ThreadsFloodingOneKindLoseNoCount) {
    flood_clock_ms = 50'000;
    const support::CapturedLog log("flood=warn");
    base::log::RateLimited refused("flood", "refused", flood_clock);
    constexpr int threads = 8;
    constexpr int each = 5000;
    {
        // Leaving this block joins the threads, so no warning can still be on its way when the
        // remaining count is written.
        std::vector<std::jthread> flood;
        for (int t = 0; t < threads; ++t) {
            flood.emplace_back([&refused, t] {
                for (int i = 0; i < each; ++i) {
                    // The clock steps on while they run: lines race counts.
                    if (t == 0 && i % 1000 == 0) flood_clock_ms += 1000;
                    refused.warn();
                }
            });
        }
    }
    base::log::report_held_back(base::log::Held::all);
    std::uint64_t counted = 0;
    // A line without a count stands for its own warning; a counted line already includes the one
    // that wrote it. The sum must therefore be exactly 8 × 5000 = 40000.
    for (const auto& line : flood_lines(log)) counted += line.not_logged.value_or(1);
    EXPECT_EQ(counted, std::uint64_t{threads} * each);
}

}  // namespace
