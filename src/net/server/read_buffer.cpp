#include "net/server/read_buffer.hpp"

#include "net/server/block_memory.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace net::server {
namespace {

// Most heads fit here.
constexpr std::size_t least_capacity = 4096;

}  // namespace

ReadBuffer::~ReadBuffer() { free_block(data_, capacity_, mapped()); }

void ReadBuffer::consume(std::size_t bytes) {
    begin_ += std::min(bytes, size());
    if (begin_ == end_) begin_ = end_ = 0;
}

std::size_t ReadBuffer::next_capacity() const {
    if (capacity_ == 0) return std::min(least_capacity, most_);
    return std::min(capacity_ * 2, most_);
}

void ReadBuffer::grow() {
    const std::size_t capacity = next_capacity();
    if (capacity <= capacity_) return;
    if (mapped()) {
        // Pages move; no bytes are copied.
        data_ = static_cast<char*>(regrow_mapped_block(data_, capacity_, capacity));
        capacity_ = capacity;
        return;
    }
    move_to(capacity);
}

// A new block of `capacity` holding the pending bytes at its front.
void ReadBuffer::move_to(std::size_t capacity) {
    const bool to_mapped = capacity > first_;
    auto* block = static_cast<char*>(allocate_block(capacity, to_mapped));
    const std::size_t held = size();
    if (held != 0) std::memcpy(block, data_ + begin_, held);
    free_block(data_, capacity_, mapped());
    data_ = block;
    capacity_ = capacity;
    begin_ = 0;
    end_ = held;
}

std::span<char> ReadBuffer::space(std::size_t bytes) {
    if (begin_ != 0 && capacity_ - end_ < bytes) {
        std::memmove(data_, data_ + begin_, size());
        end_ -= begin_;
        begin_ = 0;
    }
    return {data_ + end_, std::min(bytes, capacity_ - end_)};
}

void ReadBuffer::shrink() noexcept {
    if (!mapped() || size() > first_) return;
    std::size_t capacity = least_capacity;
    while (capacity < size()) capacity *= 2;
    try {
        move_to(std::min(capacity, first_));
    } catch (const std::bad_alloc&) {
        // Kept as it is: the memory comes back with the connection.
    }
}

}  // namespace net::server
