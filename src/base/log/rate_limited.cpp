/*
 * Limits a repeated log line to one a second for each object by means of atomics, so note takes no
 * lock of its own. A caller either wins the time slot in next_line_ and writes, or adds itself to
 * held_back_. The objects are also listed in one shared registry, which report_held_back walks to
 * write counts that no later call has taken out.
 */
#include "base/log/rate_limited.hpp"

#include <limits>
#include <mutex>
#include <vector>

namespace base::log {
namespace {

constexpr std::chrono::seconds line_gap{1};

// The kinds alive, for report_held_back. Made by the first kind, so it
// outlives every one made after.
struct Kinds {
    std::mutex mutex;
    std::vector<RateLimited*> alive;
};

Kinds& kinds() {
    static Kinds all;
    return all;
}

std::int64_t ticks(std::chrono::steady_clock::time_point at) { return at.time_since_epoch().count(); }

}  // namespace

// Starting from the lowest tick value lets the first call write whatever the clock reads.
RateLimited::RateLimited(std::string_view target, std::string_view message, Clock clock)
    : target_(target), message_(message), clock_(clock), next_line_(std::numeric_limits<std::int64_t>::min()) {
    auto& all = kinds();
    std::lock_guard lock(all.mutex);
    all.alive.push_back(this);
}

RateLimited::~RateLimited() {
    auto& all = kinds();
    // Waits for a report_held_back pass in progress, so no object ends while it is being reported.
    std::lock_guard lock(all.mutex);
    std::erase(all.alive, this);
}

std::chrono::steady_clock::time_point RateLimited::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void RateLimited::note(Level level, Fields fields) {
    level_.store(level, std::memory_order_relaxed);
    const auto at = now();
    std::int64_t next = next_line_.load(std::memory_order_relaxed);
    // Of the warnings that find the second over, one takes the line.
    if (ticks(at) < next || !next_line_.compare_exchange_strong(next, ticks(at + line_gap))) {
        held_back_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (const std::uint64_t held = held_back_.exchange(0, std::memory_order_relaxed); held > 0) {
        // Example: a line at 0 s moves the slot to 1 s, calls at 0.2 s and 0.5 s are counted, and
        // one at 1.1 s takes the 2 and writes not_logged 3.
        write_count(held + 1);
    } else {
        event(level, target_, message_, fields);
    }
}

void RateLimited::report(bool now_too) {
    if (held_back_.load(std::memory_order_relaxed) == 0) return;
    const auto at = now();
    std::int64_t next = next_line_.load(std::memory_order_relaxed);
    if (now_too) {
        // Moves the slot without competing for it, so the count goes out even inside the second.
        next_line_.store(ticks(at + line_gap), std::memory_order_relaxed);
    } else if (ticks(at) < next || !next_line_.compare_exchange_strong(next, ticks(at + line_gap))) {
        return;
    }
    // A concurrent note may have taken the count since the first check.
    if (const std::uint64_t held = held_back_.exchange(0, std::memory_order_relaxed); held > 0) write_count(held);
}

void RateLimited::write_count(std::uint64_t not_logged) {
    event(level_.load(std::memory_order_relaxed), target_, message_, {{"not_logged", not_logged}});
}

void report_held_back(Held which) {
    auto& all = kinds();
    std::lock_guard lock(all.mutex);
    for (RateLimited* kind : all.alive) kind->report(which == Held::all);
}

}  // namespace base::log
