#pragma once
// A blocking HTTP/1.1 exchange over 127.0.0.1 for server tests: sends the
// request bytes as given and reads the answer until the server closes.

#include <cstdint>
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
RawReply raw_exchange(std::uint16_t port, std::string_view request);

/// A request with Host and Connection: close, and a Content-Length for a body.
std::string raw_request(std::string_view method, std::string_view target, std::string_view headers = "",
                        std::string_view body = "");

}  // namespace support
