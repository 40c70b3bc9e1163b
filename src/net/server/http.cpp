#include "net/server/http.hpp"

#include "base/text.hpp"
#include "net/server/block_memory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace net::server {

using base::text::equals_ignore_ascii_case;

namespace {

// Field text grows on the heap up to this, then takes a head block.
constexpr std::size_t heap_text_most = 16 * 1024;
constexpr std::size_t least_text = 256;

// Room for `bytes` of text, past `capacity`: doubling on the heap, a head
// block between the heap's part and what a head block holds.
struct TextBlock {
    char* text;
    std::size_t capacity;
    bool head_block;
};

TextBlock planned_text(std::size_t capacity, std::size_t bytes) {
    std::size_t planned = std::max({bytes, capacity * 2, least_text});
    // Text that fits the heap's part stays there: an ordinary head never
    // takes a head block.
    if (bytes <= heap_text_most) planned = std::min(planned, heap_text_most);
    const bool head_block = planned > heap_text_most && bytes <= head_block_bytes;
    return {nullptr, head_block ? head_block_bytes : planned, head_block};
}

TextBlock new_text(std::size_t capacity, std::size_t bytes) {
    TextBlock block = planned_text(capacity, bytes);
    block.text = static_cast<char*>(take_heap_or_head_block(block.capacity, block.head_block));
    return block;
}

constexpr std::size_t least_entries = 16;

// The index's capacity once it holds one more entry than `size`, of `capacity` now.
std::size_t planned_entries(std::size_t size, std::size_t capacity) {
    return size < capacity ? capacity : std::max(least_entries, capacity * 2);
}

}  // namespace

Headers::Headers(const Headers& other) : entries_(other.entries_) {
    if (other.used_ == 0) return;
    const TextBlock block = new_text(0, other.used_);
    std::memcpy(block.text, other.text_, other.used_);
    adopt_text(block.text, block.capacity, block.head_block);
    used_ = other.used_;
}

Headers::Headers(Headers&& other) noexcept { swap(other); }

Headers& Headers::operator=(Headers other) noexcept {
    swap(other);
    return *this;
}

Headers::~Headers() { give_back_heap_or_head_block(text_, capacity_, on_head_block_); }

void Headers::adopt_text(char* text, std::size_t capacity, bool head_block) noexcept {
    give_back_heap_or_head_block(text_, capacity_, on_head_block_);
    text_ = text;
    capacity_ = capacity;
    on_head_block_ = head_block;
}

void Headers::swap(Headers& other) noexcept {
    entries_.swap(other.entries_);
    std::swap(text_, other.text_);
    std::swap(used_, other.used_);
    std::swap(capacity_, other.capacity_);
    std::swap(on_head_block_, other.on_head_block_);
}

std::optional<std::string_view> Headers::first(std::string_view name) const {
    for (const auto& entry : entries_) {
        const Field found = field(entry);
        if (equals_ignore_ascii_case(found.name, name)) return found.value;
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& entry : entries_) {
        const Field found = field(entry);
        if (equals_ignore_ascii_case(found.name, name)) out.push_back(found.value);
    }
    return out;
}

std::size_t Headers::count(std::string_view name) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        entries_, [&](const Entry& entry) { return equals_ignore_ascii_case(field(entry).name, name); }));
}

std::vector<Headers::Field> Headers::fields() const {
    std::vector<Field> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(field(entry));
    return out;
}

std::size_t Headers::held_with(std::size_t name_size, std::size_t value_size) const {
    const std::size_t bytes = used_ + name_size + value_size;
    const std::size_t text = bytes > capacity_ ? planned_text(capacity_, bytes).capacity : capacity_;
    return text + planned_entries(entries_.size(), entries_.capacity()) * sizeof(Entry);
}

void Headers::reserve_text(std::size_t bytes) {
    if (bytes <= capacity_) return;
    const TextBlock block = new_text(0, bytes);
    if (used_ != 0) std::memcpy(block.text, text_, used_);
    adopt_text(block.text, block.capacity, block.head_block);
}

void Headers::add(std::string_view name, std::string_view value) {
    const std::size_t bytes = name.size() + value.size();
    if (used_ + bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("header fields too long");
    // Room for the entry first, so that nothing below can fail once the
    // text has moved.
    entries_.reserve(planned_entries(entries_.size(), entries_.capacity()));
    if (used_ + bytes > capacity_) {
        // The old text goes only once the new field is in: `name` and
        // `value` may be views of it.
        const TextBlock block = new_text(capacity_, used_ + bytes);
        if (used_ != 0) std::memcpy(block.text, text_, used_);
        std::memcpy(block.text + used_, name.data(), name.size());
        std::memcpy(block.text + used_ + name.size(), value.data(), value.size());
        adopt_text(block.text, block.capacity, block.head_block);
    } else {
        std::memcpy(text_ + used_, name.data(), name.size());
        std::memcpy(text_ + used_ + name.size(), value.data(), value.size());
    }
    entries_.push_back({static_cast<std::uint32_t>(used_), static_cast<std::uint32_t>(name.size()),
                        static_cast<std::uint32_t>(value.size())});
    used_ += bytes;
}

void Headers::set(std::string_view name, std::string_view value) {
    // Copied first: they may be views of a field that remove() drops.
    const std::string kept_name(name);
    const std::string kept_value(value);
    remove(kept_name);
    add(kept_name, kept_value);
}

void Headers::remove(std::string_view name) {
    // The text of a removed field stays unused until the fields go.
    std::erase_if(entries_, [&](const Entry& entry) { return equals_ignore_ascii_case(field(entry).name, name); });
}

void set_target(Request& request, std::string target) {
    request.target = std::move(target);
    const std::string_view view = request.target;
    const auto question = view.find('?');
    std::string_view path = view.substr(0, question);
    request.query.reset();
    if (question != std::string_view::npos) {
        request.query = std::string(view.substr(question + 1));
    }
    request.path = path.empty() ? "/" : std::string(path);
}

Response Response::text(std::uint16_t status, std::string body, std::string content_type) {
    Response response;
    response.status = status;
    response.headers.add("Content-Type", std::move(content_type));
    response.body = std::move(body);
    return response;
}

Response Response::empty(std::uint16_t status) {
    Response response;
    response.status = status;
    return response;
}

Response body_too_large() {
    return Response::text(413, "Failed to buffer the request body: length limit exceeded");
}

Rejection::Rejection(std::uint16_t status, std::string text)
    : base::Error(text), answer_(Response::text(status, what())) {}

Rejection::Rejection(Response answer)
    : base::Error(fmt::format("refused with status {}", answer.status)), answer_(std::move(answer)) {}

}  // namespace net::server
