#pragma once
// The heap's free pages, given back to the system on request; and the
// caches of free blocks of the threads the program makes for itself.

namespace sys::heap {

/// Gives the pages the heap holds free back to the system now, where the
/// heap can be asked (jemalloc, the release build's); elsewhere nothing.
/// For the thread that has just freed something large: its own cached
/// blocks go back to the heap first.
void give_back_free_pages() noexcept;

/// Gives this thread a cache of free blocks, where the heap keeps them per
/// thread and starts threads without one (the release build's jemalloc,
/// src/qorm/allocator_settings.cpp); elsewhere nothing. For a thread the
/// program makes for itself, as it starts, while memory is there: jemalloc
/// makes a cache with a thread's first allocation, and when it cannot have
/// the memory for it goes on as if it had, so that the thread's next
/// allocation faults.
void use_thread_cache() noexcept;

}  // namespace sys::heap
