#pragma once
// The output streams a command writes to, with what it needs to know about
// the device behind them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sys/env.hpp"

namespace qorm::presentation {

/// The device behind a stream.
struct Device {
    bool is_terminal = false;
    /// Colour codes are welcome: a terminal, and NO_COLOR not set.
    bool color = false;
    /// Columns of the terminal; none when the stream is not one.
    std::optional<std::size_t> width;
};

class Stream {
public:
    explicit Stream(Device device = {}) : device_(device) {}
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    /// Writes every byte or throws: a closed pipe ends the command as an error.
    virtual void write(std::string_view bytes) = 0;

    const Device& device() const { return device_; }

    /// `text` and a line break, in one write.
    void line(std::string_view text);

    template <class... Args>
    void print(fmt::format_string<Args...> format, Args&&... args) {
        write(fmt::format(format, std::forward<Args>(args)...));
    }

    /// The formatted text and a line break, in one write.
    template <class... Args>
    void println(fmt::format_string<Args...> format, Args&&... args) {
        std::string text = fmt::format(format, std::forward<Args>(args)...);
        text += '\n';
        write(text);
    }

private:
    Device device_;
};

/// A file descriptor, written unbuffered, so nothing is lost or reordered
/// when the process ends. `name` goes into the error of a failed write.
class FdStream final : public Stream {
public:
    FdStream(int fd, std::string name, Device device) : Stream(device), fd_(fd), name_(std::move(name)) {}
    /// Standard output or error, with the facts about its device; colour
    /// follows sys::no_color of `env`.
    static Device probe(int fd, const sys::Env& env);
    void write(std::string_view bytes) override;

private:
    int fd_;
    std::string name_;
};

/// Keeps what is written, for tests and for text built before printing.
class StringStream final : public Stream {
public:
    explicit StringStream(Device device = {}) : Stream(device) {}
    void write(std::string_view bytes) override { text_ += bytes; }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

}  // namespace qorm::presentation
