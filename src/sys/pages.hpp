#pragma once
// Memory mapped straight from the kernel, for large short-lived work areas:
// unmapping gives it back at once, where the allocator would keep a freed
// block of that size for the next one.

#include <cstddef>

namespace sys::pages {

/// Whether a mapping should be backed by huge pages.
enum class Huge {
    /// For work areas used whole at once: fewer page faults.
    advised,
    /// For buffers that fill gradually: a huge page would be resident whole
    /// from its first byte.
    avoided,
};

/// `bytes` of zeroed, private, read-write memory. Advised: starting on a
/// huge-page boundary and advised to use huge pages where the system offers
/// them. Avoided: whole small pages, kept off huge pages. Raises
/// sys::SystemError.
void* map(std::size_t bytes, Huge huge = Huge::advised);

/// Grows or shrinks memory from map(Huge::avoided) to `new_bytes`, moving
/// it where it cannot grow in place; the pages move, their bytes are not
/// copied. Returns where it now is; raises sys::SystemError, leaving the
/// mapping as it was.
void* remap(void* memory, std::size_t old_bytes, std::size_t new_bytes);

/// Gives memory from map() back to the kernel; `bytes` is the size it was
/// mapped with.
void unmap(void* memory, std::size_t bytes) noexcept;

}  // namespace sys::pages
