#pragma once
// Memory mapped straight from the kernel, for large short-lived work areas:
// unmapping gives it back at once, where the allocator would keep a freed
// block of that size for the next one.

#include <cstddef>

namespace sys::pages {

/// `bytes` of zeroed, private, read-write memory, starting on a huge-page
/// boundary and advised to use huge pages where the system offers them.
/// Raises sys::SystemError.
void* map(std::size_t bytes);

/// Gives memory from map() back to the kernel; `bytes` is the size it was
/// mapped with.
void unmap(void* memory, std::size_t bytes) noexcept;

}  // namespace sys::pages
