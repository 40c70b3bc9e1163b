#pragma once
// A blocking HTTP/1.1 exchange over 127.0.0.1 for server tests: sends the
// request bytes as given and reads the answer until the server closes.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace support {

struct RawReply {
    unsigned status = 0;
    /// The header block, lines joined with "\r\n".
    std::string head;
    std::string body;
    /// The value of the first header `name` (case-insensitive), empty when absent.
    std::string header(std::string_view name) const;
    /// How many header lines have that name.
    int count(std::string_view name) const;
};

/// Sends `request` (which should ask for "Connection: close") to the port.
/// A chunked body comes back decoded.
RawReply raw_exchange(std::uint16_t port, std::string_view request);

/// The body of a chunked answer without its framing; what follows a
/// truncated chunk is dropped.
std::string dechunk(std::string_view framed);

/// An answer read while it arrives (an event stream): the head at once,
/// the body as far as asked for.
class RawStream {
public:
    /// Sends `request` and reads up to the end of the head.
    RawStream(std::uint16_t port, std::string_view request);
    ~RawStream();
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;

    unsigned status() const { return status_; }
    const std::string& head() const { return head_; }
    /// Reads until the framed body so far contains `text`; false when the
    /// server closed first.
    bool read_until(std::string_view text);
    /// Reads until the server closes; the framed body.
    const std::string& read_to_end();
    /// The framed body read so far.
    const std::string& framed() const { return body_; }

private:
    struct Socket;
    std::unique_ptr<Socket> socket_;
    unsigned status_ = 0;
    std::string head_;
    std::string body_;
};

/// A request with Host and Connection: close, and a Content-Length for a body.
std::string raw_request(std::string_view method, std::string_view target, std::string_view headers = "",
                        std::string_view body = "");

}  // namespace support
