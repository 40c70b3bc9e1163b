#pragma once
// A connection's bytes received and not yet parsed, with room for more. It
// starts small and doubles on the heap up to its first block, which holds
// any ordinary head; past that it takes a head block (block_memory.hpp),
// and gives it back as soon as it shrinks back, so that a connection that
// once took in a large head keeps only a small block while it waits.
//
//   net::server::ReadBuffer buffer(16 * 1024, 64 * 1024);
//   if (buffer.wants_to_grow()) buffer.grow();
//   auto space = buffer.space(16 * 1024);  ... read into it ...
//   buffer.commit(got);
//   buffer.consume(parser.put(buffer.pending()));

#include <cstddef>
#include <span>
#include <string_view>

namespace net::server {

class ReadBuffer {
public:
    /// The first block is on the heap; the buffer holds at most `most`,
    /// which a head block must hold.
    ReadBuffer(std::size_t first, std::size_t most);
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    /// The bytes received and not yet taken.
    std::string_view pending() const { return {data_ + begin_, end_ - begin_}; }
    std::size_t size() const { return end_ - begin_; }
    void consume(std::size_t bytes);

    std::size_t capacity() const { return capacity_; }
    /// The room left after the pending bytes once they are moved to the front.
    std::size_t room() const { return capacity_ - size(); }
    /// The capacity grow() would give; the capacity itself at the most.
    std::size_t next_capacity() const;
    /// Whether to grow before the next read: below the first block when
    /// little room is left, at it only once none is, so that whatever fits
    /// the first block (any ordinary head) never takes a head block.
    bool wants_to_grow() const;
    /// Doubles the capacity up to the first block, then takes the most.
    /// Throws std::bad_alloc, leaving the buffer as it was.
    void grow();
    /// Room for up to `bytes` after the pending bytes, moved to the front;
    /// empty when there is none.
    std::span<char> space(std::size_t bytes);
    /// `bytes` of the last space() were filled.
    void commit(std::size_t bytes) { end_ += bytes; }
    /// Back to a heap block when the pending bytes fit one; a buffer that
    /// cannot get its smaller block stays as it is.
    void shrink() noexcept;
    /// Gives every block back, pending bytes and all: for a connection that
    /// reads no further request.
    void release() noexcept;

private:
    void move_to(std::size_t capacity);
    void to_front() noexcept;
    bool on_head_block() const { return capacity_ > first_; }

    const std::size_t first_;
    const std::size_t most_;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace net::server
