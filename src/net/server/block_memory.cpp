/*
 * Hands out raw blocks from operator new or from mapped pages, and reports a failure of either as
 * std::bad_alloc. A block carries no record of its size or origin, so the caller must give back
 * the same size and flags it was made with. Head blocks take the same path at a fixed size and are
 * counted while they are out.
 */
#include "net/server/block_memory.hpp"

#include "sys/error.hpp"
#include "sys/pages.hpp"

#include <atomic>
#include <cstring>
#include <new>

namespace net::server {
namespace {

// The least size refused, 0 for none: at 4096, a block of 4095 bytes is had and one of 4096
// throws.
std::atomic<std::size_t> refused_from{0};
std::atomic<std::size_t> head_blocks_out{0};

void check_can_have(std::size_t bytes) {
    const std::size_t bound = refused_from.load(std::memory_order_relaxed);
    if (bound != 0 && bytes >= bound) throw std::bad_alloc();
}

}  // namespace

void* take_head_block() {
    void* block = allocate_block(head_block_bytes, false);
    // Counted only once the block is had, so a throw leaves the count right.
    head_blocks_out.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void give_back_head_block(void* block) noexcept {
    // A null block was never counted, so it must not lower the count.
    if (block == nullptr) return;
    head_blocks_out.fetch_sub(1, std::memory_order_relaxed);
    free_block(block, head_block_bytes, false);
}

void* take_heap_or_head_block(std::size_t bytes, bool head_block) {
    // `bytes` plays no part for a head block, which is head_block_bytes long whatever was asked.
    return head_block ? take_head_block() : allocate_block(bytes, false);
}

void give_back_heap_or_head_block(void* block, std::size_t bytes, bool head_block) noexcept {
    if (head_block) {
        give_back_head_block(block);
    } else {
        free_block(block, bytes, false);
    }
}

void* allocate_block(std::size_t bytes, bool mapped) {
    check_can_have(bytes);
    if (!mapped) return ::operator new(bytes);
    try {
        // Filled as bytes arrive: huge pages would be resident whole at once.
        return sys::pages::map(bytes, sys::pages::Huge::avoided);
    } catch (const sys::SystemError&) {
        throw std::bad_alloc();
    }
}

void* resize_block(void* block, std::size_t old_bytes, bool old_mapped, std::size_t new_bytes, bool new_mapped,
                   std::size_t kept) {
    if (old_mapped && new_mapped) {
        // Remapping does not pass through allocate_block, so the bound is checked here too.
        check_can_have(new_bytes);
        try {
            return sys::pages::remap(block, old_bytes, new_bytes);
        } catch (const sys::SystemError&) {
            throw std::bad_alloc();
        }
    }
    // The new block is had before the old one is freed, so a throw leaves the old one whole.
    // `kept` must fit in both.
    void* resized = allocate_block(new_bytes, new_mapped);
    // A first growth has a null block, which memcpy may not be given even for no bytes.
    if (kept != 0) std::memcpy(resized, block, kept);
    free_block(block, old_bytes, old_mapped);
    return resized;
}

void free_block(void* block, std::size_t bytes, bool mapped) noexcept {
    if (block == nullptr) return;
    if (mapped) {
        sys::pages::unmap(block, bytes);
    } else {
        ::operator delete(block, bytes);
    }
}

namespace testing {
void refuse_blocks_from(std::size_t bytes) noexcept { refused_from.store(bytes, std::memory_order_relaxed); }
std::size_t head_blocks_taken() noexcept { return head_blocks_out.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace net::server
