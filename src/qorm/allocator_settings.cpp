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
// MALLOC_CONF in the environment still overrides any of these.

#include <jemalloc/jemalloc.h>

// Read by jemalloc as it starts: the program's own definition of its symbol.
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0,narenas:4";
