#pragma once
// Worked time in the tracker's working-day convention.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quarnet::duration {

/// "1d 2h 3m" with a working day of 6 hours: days when at least a day,
/// hours and minutes when not 0, and "0m" for less than a minute.
/// Leftover seconds are dropped; a negative duration reads as 0.
std::string humanize_duration(std::chrono::seconds d);

/// The end of a span of `estimation_minutes` working minutes from `start_ms`:
/// the start plus ceil(estimation / max(minutes_per_day, 1)) days of 24 hours.
/// Absent when the estimation is not positive or the end does not fit in
/// 64-bit milliseconds.
std::optional<std::int64_t> estimated_end_ms(std::int64_t start_ms, std::int64_t estimation_minutes,
                                             std::int64_t minutes_per_day);

}  // namespace quarnet::duration
