#pragma once
// Where request bodies and read buffers keep their bytes: small blocks and
// large heads' blocks from the heap, large bodies on pages mapped for them
// alone, which go back to the system the moment they are freed and grow by
// moving their pages rather than by copying their bytes. Memory that cannot
// be had is std::bad_alloc, for the connection to refuse its request.

#include <cstddef>

namespace net::server {

/// `bytes` from the heap, or from pages mapped for it when `mapped`.
/// Throws std::bad_alloc.
void* allocate_block(std::size_t bytes, bool mapped);
/// A block of `old_bytes` (none: a null block of 0) as one of `new_bytes`,
/// mapped when `new_mapped`, holding its first `kept` bytes: a mapped block
/// that stays mapped moves its pages, any other is copied. Throws
/// std::bad_alloc, leaving the block as it was.
void* resize_block(void* block, std::size_t old_bytes, bool old_mapped, std::size_t new_bytes, bool new_mapped,
                   std::size_t kept);
/// Gives back what allocate_block(bytes, mapped) or resize_block(…, bytes, mapped, …) returned.
void free_block(void* block, std::size_t bytes, bool mapped) noexcept;

/// The size of a head block: room for the most a head may hold, with its
/// framing's leading CRLF.
inline constexpr std::size_t head_block_bytes = 68 * 1024;
/// A block of head_block_bytes from the heap for what a large request head
/// holds (a read buffer past its first block, a request's field text). The
/// heap keeps freed ones for the next large heads and gives their pages back
/// to the system once a burst is over (the release build's allocator purges
/// them by itself). Throws std::bad_alloc.
void* take_head_block();
/// Gives back what take_head_block() returned.
void give_back_head_block(void* block) noexcept;
/// A head block when `head_block`, else `bytes` from the heap: for what
/// grows on the heap up to a bound and takes a head block past it. Throws
/// std::bad_alloc.
void* take_heap_or_head_block(std::size_t bytes, bool head_block);
/// Gives back what take_heap_or_head_block(bytes, head_block) returned.
void give_back_heap_or_head_block(void* block, std::size_t bytes, bool head_block) noexcept;

namespace testing {
/// From now on every block of `bytes` or more cannot be had; 0: every block can.
void refuse_blocks_from(std::size_t bytes) noexcept;
/// Head blocks taken and not yet given back.
std::size_t head_blocks_taken() noexcept;
}  // namespace testing

}  // namespace net::server
