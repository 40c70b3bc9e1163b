#pragma once
// The local time-zone offset as the system's time-zone rules give it.

#include <chrono>
#include <optional>

namespace sys::timezone {

/// Seconds east of UTC in force locally at `when` (TZ, else /etc/localtime);
/// none when the system cannot tell.
std::optional<int> local_offset(std::chrono::system_clock::time_point when);

}  // namespace sys::timezone
