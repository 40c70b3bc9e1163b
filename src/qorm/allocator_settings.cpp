// The heap's settings when the program runs on jemalloc (the release build,
// CMakeLists.txt; the sanitizers keep their own allocator). A background
// thread gives back pages left unused for a second, whichever thread freed
// them and however quiet the process is then, and gives them back at once
// rather than lazily (pages freed lazily stay resident until the system
// runs short); four arenas, so that what a burst builds on some threads and
// frees on others is spread over few. So a burst of large requests leaves
// nothing resident a few seconds after it. Giving pages back as soon as
// they are free (dirty_decay_ms:0) would cost every burst of large heads
// its faults and calls: only a large message's free asks for it
// (sys::heap::give_back_free_pages), as what it built would otherwise stay
// resident beside the next one past what the body budget promises.
// What is purged is unmapped too (retain:false; on 64-bit Linux jemalloc
// otherwise keeps the address space of every page it ever mapped): under an
// address-space limit a burst would leave the heap holding all the room up
// to it, and a password check could not map its work memory after. It
// costs bursts of large messages their pages mapped afresh each time
// (docs/deployment.md, Memory). Leaving that purge to the decay, or to the
// last of the large messages under way, spares them part of it, but lets
// the burst's resident memory grow past what the budget promises.
// Threads start without a cache of free blocks: jemalloc makes one with a
// thread's first allocation, and when memory has run out (an address-space
// limit reached) it goes on as if it had, so that the thread's next
// allocation faults. A thread that starts under such a limit, one a library
// makes (the resolver's) or an I/O thread's first task, would end the
// process. The threads the program makes ask for their cache as they start,
// while memory is there (sys::heap::use_thread_cache).
// MALLOC_CONF in the environment still overrides any of these.

#include <jemalloc/jemalloc.h>

// Read by jemalloc as it starts: the program's own definition of its symbol.
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4,retain:false,tcache:false";
