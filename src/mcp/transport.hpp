#pragma once
// Where a session's messages come from and go to. Implementations keep
// whole messages apart: one text in, one text out.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace mcp {

class Transport {
public:
    virtual ~Transport() = default;

    /// The next message text, or none when the peer has closed its end (or
    /// close() was called).
    virtual boost::asio::awaitable<std::optional<std::string>> receive() = 0;

    /// Queues one message; messages go out whole and in the order sent, from
    /// any thread.
    virtual void send(std::string message) = 0;

    /// Stops receiving; what was sent is still delivered.
    virtual void close() = 0;
};

}  // namespace mcp
