/*
 * Keeps a connection's unread bytes in one block, between begin_ and end_. Reading fills the space
 * after end_, and consume() moves begin_ forward. The block grows in steps up to first_, then in
 * one jump to most_, which takes a head block; shrink() goes back below that once little is
 * pending. Moving or compacting the bytes changes their address, so pointers into the buffer do
 * not survive those calls.
 */
#include "net/server/read_buffer.hpp"

#include "net/server/block_memory.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace net::server {
namespace {

// Most heads fit here.
constexpr std::size_t least_capacity = 4096;
// Less room than this below the first block and the buffer grows before
// the next read.
constexpr std::size_t least_read = 512;

}  // namespace

ReadBuffer::ReadBuffer(std::size_t first, std::size_t most) : first_(first), most_(most) {
    if (most > head_block_bytes || first > most) {
        throw std::invalid_argument("a read buffer's first block must fit its most, and its most a head block");
    }
}

ReadBuffer::~ReadBuffer() { give_back_heap_or_head_block(data_, capacity_, on_head_block()); }

void ReadBuffer::consume(std::size_t bytes) {
    begin_ += std::min(bytes, size());
    // An emptied buffer starts again at the front, which regains the whole block without a copy.
    if (begin_ == end_) begin_ = end_ = 0;
}

// With first_ 10000 and most_ 60000 the steps are 4096, 8192, 10000 and 60000.
std::size_t ReadBuffer::next_capacity() const {
    if (capacity_ == 0) return std::min(least_capacity, most_);
    if (capacity_ < first_) return std::min(capacity_ * 2, first_);
    return most_;
}

bool ReadBuffer::wants_to_grow() const {
    if (next_capacity() <= capacity_) return false;
    // Small blocks grow early to avoid tiny reads; from first_ on, the costly last step waits
    // until no room is left.
    return capacity_ < first_ ? room() < least_read : room() == 0;
}

void ReadBuffer::grow() {
    const std::size_t capacity = next_capacity();
    if (capacity > capacity_) move_to(capacity);
}

// The pending bytes, moved to the front of a block of `capacity`.
void ReadBuffer::move_to(std::size_t capacity) {
    // Taken before any member changes: if this throws, the old block and its bytes stay in place,
    // which shrink() relies on.
    auto* moved = static_cast<char*>(take_heap_or_head_block(capacity, capacity > first_));
    if (size() != 0) std::memcpy(moved, data_ + begin_, size());
    give_back_heap_or_head_block(data_, capacity_, on_head_block());
    data_ = moved;
    capacity_ = capacity;
    // Must come before begin_ is cleared, as it needs the old offset.
    end_ -= begin_;
    begin_ = 0;
}

void ReadBuffer::to_front() noexcept {
    if (begin_ == 0) return;
    std::memmove(data_, data_ + begin_, size());
    end_ -= begin_;
    begin_ = 0;
}

std::span<char> ReadBuffer::space(std::size_t bytes) {
    // Compacts only when the tail is too short; the span may still be shorter than asked, or
    // empty.
    if (capacity_ - end_ < bytes) to_front();
    return {data_ + end_, std::min(bytes, capacity_ - end_)};
}

void ReadBuffer::release() noexcept {
    give_back_heap_or_head_block(data_, capacity_, on_head_block());
    data_ = nullptr;
    capacity_ = begin_ = end_ = 0;
}

void ReadBuffer::shrink() noexcept {
    // More pending bytes than first_ would need a head block again.
    if (!on_head_block() || size() > first_) return;
    std::size_t capacity = least_capacity;
    while (capacity < size()) capacity *= 2;
    try {
        // 5000 pending bytes give 8192, or first_ when that is less.
        move_to(std::min(capacity, first_));
    } catch (const std::bad_alloc&) {
        // Kept as it is: the memory comes back with the connection.
    }
}

}  // namespace net::server
