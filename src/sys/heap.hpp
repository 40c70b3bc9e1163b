#pragma once
// The process heap. The allocator keeps freed blocks below its mapping
// threshold (128 KiB) in its arenas for the next allocation; after a burst
// of such blocks is freed, their pages can be handed back to the system.

namespace sys::heap {

/// Gives the whole free pages inside the heap's arenas back to the system.
/// Walks every arena, each locked meanwhile: for after a burst, on a thread
/// that serves no requests.
void give_back_free_pages() noexcept;

}  // namespace sys::heap
