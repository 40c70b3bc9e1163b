#include "sys/heap.hpp"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer its own allocator is the heap, and malloc_trim
// reaches nothing; this is its call for the same.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace sys::heap {

void give_back_free_pages() noexcept {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#else
    (void)::malloc_trim(0);
#endif
}

}  // namespace sys::heap
