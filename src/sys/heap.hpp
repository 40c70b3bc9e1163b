#pragma once
// The heap's free pages, given back to the system on request.

namespace sys::heap {

/// Gives the pages the heap holds free back to the system now, where the
/// heap can be asked (jemalloc, the release build's); elsewhere nothing.
/// For the thread that has just freed something large: its own cached
/// blocks go back to the heap first.
void give_back_free_pages() noexcept;

}  // namespace sys::heap
