#pragma once
// A token, key or password in memory. Its bytes are wiped when it is
// replaced or dropped, it cannot be printed or formatted, and it is copied
// only by an explicit clone(), so a secret never travels by accident.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace base {

class Secret {
public:
    Secret() = default;
    /// Takes the text over and wipes the caller's buffer.
    explicit Secret(std::string&& text);
    /// Copies the text; the caller keeps (and should wipe) its own copy.
    explicit Secret(std::string_view text);
    explicit Secret(const char* text) : Secret(std::string_view(text)) {}

    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    /// A second holder of the same bytes.
    Secret clone() const;

    /// The secret's text; valid until this Secret changes or ends.
    std::string_view expose() const { return {data_.get(), size_}; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    /// Wipes the held bytes and leaves the secret empty.
    void clear();

    friend std::ostream& operator<<(std::ostream&, const Secret&) = delete;

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

/// Overwrites a buffer that held secret text (a file read, a serialised
/// configuration) and empties it.
void wipe(std::string& text);

}  // namespace base
