#include "sys/pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sys/error.hpp"

namespace sys::pages {
namespace {

constexpr std::uintptr_t huge_page = 2 << 20;

void* map_anonymous(std::size_t bytes) {
    void* raw = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw_errno("mmap");
    return raw;
}

void* map_on_huge_pages(std::size_t bytes) {
    // One huge page more than asked, trimmed to a range that starts on a
    // huge-page boundary, so that all of it can be huge pages.
    const std::size_t mapped = bytes + huge_page;
    void* raw = map_anonymous(mapped);
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (start + huge_page - 1) & ~(huge_page - 1);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto end = aligned + ((bytes + page - 1) & ~(page - 1));
    if (aligned > start) ::munmap(raw, aligned - start);
    if (start + mapped > end) ::munmap(reinterpret_cast<void*>(end), start + mapped - end);
    // Faulting in 4 KiB pages one by one costs more than the work that
    // follows on some hosts; without transparent huge pages this is a no-op.
    (void)::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* map(std::size_t bytes, Huge huge) {
    if (bytes == 0) throw SystemError("mmap", EINVAL);
    if (huge == Huge::advised) return map_on_huge_pages(bytes);
    void* memory = map_anonymous(bytes);
    // Where huge pages are the system's default for every mapping.
    (void)::madvise(memory, bytes, MADV_NOHUGEPAGE);
    return memory;
}

void* remap(void* memory, std::size_t old_bytes, std::size_t new_bytes) {
    if (new_bytes == 0) throw SystemError("mremap", EINVAL);
    void* moved = ::mremap(memory, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw_errno("mremap");
    return moved;
}

void unmap(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) ::munmap(memory, bytes);
}

}  // namespace sys::pages
