// The heap's settings when the program runs on jemalloc (the release build,
// CMakeLists.txt; the sanitizers keep their own allocator). Pages are given
// back as soon as they are free, and at once rather than lazily (pages freed
// lazily stay resident until the system runs short): a large message freed
// on one thread while the next is built on another would otherwise stay
// resident beside it for as long as the decay lasts, past what the body
// budget promises. A background thread does what purging is left, whichever
// thread freed the pages and however quiet the process is then; four
// arenas, so that what a burst builds on some threads and frees on others
// is spread over few. So a burst of large requests leaves nothing resident
// after it, with no trim of the program's own. MALLOC_CONF in the
// environment still overrides any of these.

#include <jemalloc/jemalloc.h>

// Read by jemalloc as it starts: the program's own definition of its symbol.
const char* malloc_conf = "background_thread:true,dirty_decay_ms:0,muzzy_decay_ms:0,narenas:4";
