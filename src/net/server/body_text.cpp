#include "net/server/body_text.hpp"

#include "net/server/block_memory.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

namespace net::server {
namespace {

// A mapped text grows by at most this much ahead of its bytes: moving pages
// is cheap, so there is no need to double, and a body sets aside little
// more than it has.
constexpr std::size_t mapped_step = 1024 * 1024;
constexpr std::size_t least_block = 64;

bool is_mapped(std::size_t capacity) { return capacity >= mapped_body_bytes; }

}  // namespace

BodyText::BodyText(std::string_view text) {
    if (text.empty()) return;
    reserve(text.size());
    std::memcpy(data_, text.data(), text.size());
    size_ = text.size();
}

BodyText::~BodyText() { free_block(data_, capacity_, is_mapped(capacity_)); }

void BodyText::swap(BodyText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

std::size_t BodyText::planned_capacity(std::size_t bytes, std::size_t most) const noexcept {
    if (bytes <= capacity_) return capacity_;
    const std::size_t step = is_mapped(capacity_) ? std::min(capacity_, mapped_step) : capacity_;
    const std::size_t ahead = std::max(capacity_ + step, least_block);
    return std::max(bytes, std::min(ahead, most));
}

void BodyText::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    data_ = static_cast<char*>(resize_block(data_, capacity_, is_mapped(capacity_), bytes, is_mapped(bytes), size_));
    capacity_ = bytes;
}

void BodyText::append(std::string_view text) {
    if (text.empty()) return;
    const std::size_t bytes = size_ + text.size();
    if (bytes > capacity_) {
        // The text may be a part of this one, which growing would move.
        const bool own = std::greater_equal<>()(text.data(), data_) && std::less<>()(text.data(), data_ + size_);
        const std::size_t offset = own ? static_cast<std::size_t>(text.data() - data_) : 0;
        reserve(planned_capacity(bytes, std::numeric_limits<std::size_t>::max()));
        if (own) text = std::string_view(data_ + offset, text.size());
    }
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ = bytes;
}

}  // namespace net::server
