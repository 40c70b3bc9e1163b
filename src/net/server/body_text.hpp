#pragma once
// The text of a request body. A large body lives on pages mapped for it
// alone, so that its memory goes back to the system as soon as the request
// is done with it, where the heap would keep a freed block of that size (and
// a sanitizer's quarantine would hold it for long); a small body comes from
// the heap and costs no system call. A mapped body grows by moving its pages
// rather than by copying its bytes, so it can grow as its bytes arrive: no
// more is set aside than the reader asks for.
//
//   net::server::BodyText body;
//   body.reserve(body.planned_capacity(body.size() + piece.size(), declared));
//   body.append(piece);

#include <cstddef>
#include <string_view>

namespace net::server {

/// Blocks of this size or more are mapped; smaller ones come from the heap.
inline constexpr std::size_t mapped_body_bytes = 128 * 1024;

class BodyText {
public:
    BodyText() noexcept = default;
    BodyText(std::string_view text);  // NOLINT(google-explicit-constructor): a text is a body
    BodyText(const char* text) : BodyText(std::string_view(text)) {}  // NOLINT(google-explicit-constructor)
    BodyText(const BodyText& other) : BodyText(other.view()) {}
    BodyText(BodyText&& other) noexcept { swap(other); }
    BodyText& operator=(BodyText other) noexcept {
        swap(other);
        return *this;
    }
    ~BodyText();

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    /// The bytes set aside, used or not.
    std::size_t capacity() const noexcept { return capacity_; }
    const char* begin() const noexcept { return data_; }
    const char* end() const noexcept { return data_ + size_; }
    char operator[](std::size_t at) const noexcept { return data_[at]; }
    std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)

    /// The room a text growing to `bytes` would take: a step ahead of it,
    /// so that growing a byte at a time stays cheap, but never past `most`
    /// (the most it may grow to, as a declared length), nor less than `bytes`.
    std::size_t planned_capacity(std::size_t bytes, std::size_t most) const noexcept;
    /// Room for `bytes` in all; never shrinks. Throws std::bad_alloc,
    /// leaving the text as it was.
    void reserve(std::size_t bytes);
    /// Throws std::bad_alloc, leaving the text as it was.
    void append(std::string_view text);
    BodyText& operator+=(std::string_view text) {
        append(text);
        return *this;
    }
    /// Empties the text and gives its memory back.
    void clear() noexcept { BodyText().swap(*this); }
    void swap(BodyText& other) noexcept;

    friend bool operator==(const BodyText& body, std::string_view text) noexcept { return body.view() == text; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace net::server
