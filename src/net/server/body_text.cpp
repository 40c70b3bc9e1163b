#include "net/server/body_text.hpp"

#include "sys/error.hpp"
#include "sys/pages.hpp"

#include <new>

namespace net::server {

void* allocate_body(std::size_t bytes) {
    if (bytes < mapped_body_bytes) return ::operator new(bytes);
    try {
        return sys::pages::map(bytes, sys::pages::Huge::avoided);
    } catch (const sys::SystemError&) {
        throw std::bad_alloc();
    }
}

void free_body(void* memory, std::size_t bytes) noexcept {
    if (bytes < mapped_body_bytes) {
        ::operator delete(memory, bytes);
    } else {
        sys::pages::unmap(memory, bytes);
    }
}

}  // namespace net::server
