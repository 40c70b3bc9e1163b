#pragma once
// The process's resource limits.

#include <cstdint>

namespace sys::limits {

/// Raises the soft limit on open file descriptors to the hard limit, so a
/// server can hold as many connections as the system lets it; the soft
/// limit in force afterwards.
std::uint64_t raise_open_files();

}  // namespace sys::limits
