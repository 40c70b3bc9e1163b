/*
 * Formats worked seconds as short text and projects an estimate in working minutes onto epoch
 * milliseconds. The two functions share no state and measure a day differently: the text uses a
 * fixed 6-hour day, the projection the caller's minutes per day.
 */
#include "quarnet/duration.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace quarnet::duration {

namespace {

constexpr std::int64_t kWorkDaySeconds = 6 * 3600;
constexpr std::int64_t kMillisPerDay = 86'400'000;

}  // namespace

std::string humanize_duration(std::chrono::seconds d) {
    const std::int64_t s = std::max<std::int64_t>(d.count(), 0);
    const std::int64_t days = s / kWorkDaySeconds;
    // The 6 must match kWorkDaySeconds: 28800 s is 8 hours, giving 1 day and 8 % 6 = 2 hours, "1d
    // 2h".
    const std::int64_t hours = (s / 3600) % 6;
    const std::int64_t minutes = (s / 60) % 60;
    std::vector<std::string> parts;
    if (s >= kWorkDaySeconds) {
        parts.push_back(fmt::format("{}d", days));
    }
    if (hours != 0) {
        parts.push_back(fmt::format("{}h", hours));
    }
    if (minutes != 0 || parts.empty()) {
        parts.push_back(fmt::format("{}m", minutes));
    }
    return fmt::format("{}", fmt::join(parts, " "));
}

std::optional<std::int64_t> estimated_end_ms(std::int64_t start_ms, std::int64_t estimation_minutes,
                                             std::int64_t minutes_per_day) {
    if (estimation_minutes <= 0) {
        return std::nullopt;
    }
    const std::int64_t per_day = std::max<std::int64_t>(minutes_per_day, 1);
    // Rounds up without first adding per_day - 1, a sum that could overflow; 500 minutes at 480
    // per day gives 1 + 1 = 2 days.
    const std::int64_t days = estimation_minutes / per_day + (estimation_minutes % per_day != 0 ? 1 : 0);
    std::int64_t span = 0;
    std::int64_t end = 0;
    if (__builtin_mul_overflow(days, kMillisPerDay, &span) || __builtin_add_overflow(start_ms, span, &end)) {
        return std::nullopt;
    }
    return end;
}

}  // namespace quarnet::duration
