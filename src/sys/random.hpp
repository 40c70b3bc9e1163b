#pragma once
// Random bytes from the operating system's source.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sys::random {

/// Fills `out` from the kernel's random source; throws sys::SystemError when
/// the source fails.
void fill(std::span<std::uint8_t> out);

/// `count` random bytes.
std::vector<std::uint8_t> bytes(std::size_t count);

}  // namespace sys::random
