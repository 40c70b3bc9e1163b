/*
 * Holds secret bytes in one heap buffer with a single owner, and wipes them through clear when
 * they are replaced or dropped.
 */
#include "base/secret.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace base {

Secret::Secret(std::string&& text) : Secret(std::string_view(text)) {
    wipe(text);
}

Secret::Secret(std::string_view text) {
    if (text.empty()) return;
    data_ = std::make_unique<char[]>(text.size());
    std::memcpy(data_.get(), text.data(), text.size());
    size_ = text.size();
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // Wipes the old bytes while the pointer to them is still held; without the self check this
        // would destroy the value being moved.
        clear();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

Secret::~Secret() { clear(); }

Secret Secret::clone() const { return Secret(expose()); }

void Secret::clear() {
    // Must run before size_ is reset. Unlike a plain memset, sodium_memzero is not optimised away.
    if (data_) sodium_memzero(data_.get(), size_);
    data_.reset();
    size_ = 0;
}

void wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace base
