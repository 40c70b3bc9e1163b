#pragma once
// Which sprint of a board counts as the current one.

#include <cstdint>
#include <span>
#include <string_view>

#include "quarnet/models/sprint.hpp"

namespace quarnet::sprint_resolution {

/// The number formed by the ASCII digits at the end of `name` (leading zeros
/// allowed), or -1 when there are none or the number does not fit in 64 bits.
std::int64_t trailing_number(std::string_view name);

/// The current sprint among `sprints` (in the tracker's order) at `now`
/// (epoch milliseconds): the first flagged current; else the first whose
/// start and finish are both set (above 0) and enclose now, ends included;
/// else the one with the highest trailing number, ties going to a sprint with
/// a finish, then to the later finish, then to input order. Null only for an
/// empty list; otherwise points into `sprints`.
const models::Sprint* determine_current_sprint(std::span<const models::Sprint> sprints, std::int64_t now);

/// determine_current_sprint at the system clock's present time (0 before 1970).
const models::Sprint* determine_current_sprint_now(std::span<const models::Sprint> sprints);

}  // namespace quarnet::sprint_resolution
