#pragma once
// The text of a request body. A large body lives on pages mapped for it
// alone, so that its memory goes back to the system as soon as the request
// is done with it, where the heap would keep a freed block of that size (and
// a sanitizer's quarantine would hold it for long); a small body comes from
// the heap and costs no system call.

#include <cstddef>
#include <string>

namespace net::server {

/// Blocks of this size or more are mapped; smaller ones come from the heap.
inline constexpr std::size_t mapped_body_bytes = 128 * 1024;

/// `bytes` for a body; throws std::bad_alloc.
void* allocate_body(std::size_t bytes);
/// Gives back what allocate_body(bytes) returned.
void free_body(void* memory, std::size_t bytes) noexcept;

template <class T>
struct BodyAllocator {
    using value_type = T;

    BodyAllocator() = default;
    template <class U>
    BodyAllocator(const BodyAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return static_cast<T*>(allocate_body(count * sizeof(T))); }
    void deallocate(T* memory, std::size_t count) noexcept { free_body(memory, count * sizeof(T)); }

    friend bool operator==(const BodyAllocator&, const BodyAllocator&) { return true; }
};

using BodyText = std::basic_string<char, std::char_traits<char>, BodyAllocator<char>>;

}  // namespace net::server
