#include "sys/heap.hpp"

#include <cstddef>

// jemalloc's control call, present only when the program runs on jemalloc.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));

namespace sys::heap {

void give_back_free_pages() noexcept {
    if (mallctl == nullptr) return;
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    // MALLCTL_ARENAS_ALL: every arena, as what was freed here may lie in any.
    // A purge, not a decay ("arena.4096.decay"), which would leave most of
    // it resident beside the next large message (bench/give-back).
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

void use_thread_cache() noexcept {
    if (mallctl == nullptr) return;
    bool on = true;
    mallctl("thread.tcache.enabled", nullptr, nullptr, &on, sizeof on);
}

}  // namespace sys::heap
