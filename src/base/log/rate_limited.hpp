#pragma once
// A warning that a flood can repeat, written at most once a second: the
// refusals at the service's own bounds (a full queue, a budget, a count per
// address), which anyone who can send requests can set off thousands of
// times a second, and which must neither fill the disk nor go unseen. An
// error a flood can repeat (memory running out under a limit) is written
// the same way, with error().
//
// One per kind, declared where the refusal is made, for the life of the
// process (a static, or a member of something that lives as long):
//
//   static base::log::RateLimited queue_full("dorvane::web::accounts",
//                                            "refusing a password check with 503: the hashing queue is full");
//   queue_full.warn();                              // or .warn({{"max", bound}})
//
// The first warning of a kind is written at once, with its fields. Those
// that come less than a second after the kind's last line are counted, not
// written, and the count goes out at most once a second in a line of the
// message and the field `not_logged` alone: written by the first warning
// after the second is over (which joins the count), or, once the flood has
// stopped, by report_held_back(), which the HTTP server calls once a second
// while it listens, and with Held::all as it stops. So a line with
// `not_logged` stands for that many warnings, and a line without for one.
// Safe to call from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/log.hpp"

namespace base::log {

/// Which counts report_held_back writes.
enum class Held {
    /// Those whose kind wrote its last line a second ago or more.
    due,
    /// Every one, now: the service is stopping.
    all,
};

class RateLimited {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();

    /// `target` and `message` are kept as views: give literals. `clock`
    /// stands in for the steady clock in tests.
    RateLimited(std::string_view target, std::string_view message, Clock clock = nullptr);
    ~RateLimited();
    RateLimited(const RateLimited&) = delete;
    RateLimited& operator=(const RateLimited&) = delete;

    /// One more of this kind: written at warn level when the kind's last
    /// line is a second old or more (as the count's line when it holds
    /// one), else counted.
    void warn(Fields fields = {}) { note(Level::warn, fields); }
    /// The same, at error level.
    void error(Fields fields = {}) { note(Level::error, fields); }

private:
    friend void report_held_back(Held which);
    /// Writes the count held back: when the second since the kind's last
    /// line is over, or with `now_too` at once.
    void report(bool now_too);

    void note(Level level, Fields fields);
    std::chrono::steady_clock::time_point now() const;
    void write_count(std::uint64_t not_logged);

    std::string_view target_;
    std::string_view message_;
    Clock clock_;
    /// When the next line may go, as steady-clock ticks.
    std::atomic<std::int64_t> next_line_;
    /// Warnings counted and not written since the kind's last line.
    std::atomic<std::uint64_t> held_back_{0};
    /// The level of the last one, for the count's line.
    std::atomic<Level> level_{Level::warn};
};

/// Writes the counts that the kinds alive hold back.
void report_held_back(Held which = Held::due);

}  // namespace base::log
