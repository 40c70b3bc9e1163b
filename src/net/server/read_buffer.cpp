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
    if (capacity > capacity_) move_to(capacity);
}

// The pending bytes, moved to the front, in a block of `capacity`.
void ReadBuffer::move_to(std::size_t capacity) {
    to_front();
    data_ = static_cast<char*>(resize_block(data_, capacity_, mapped(), capacity, capacity > first_, end_));
    capacity_ = capacity;
}

void ReadBuffer::to_front() noexcept {
    if (begin_ == 0) return;
    std::memmove(data_, data_ + begin_, size());
    end_ -= begin_;
    begin_ = 0;
}

std::span<char> ReadBuffer::space(std::size_t bytes) {
    if (capacity_ - end_ < bytes) to_front();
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
