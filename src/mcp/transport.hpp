#pragma once
// Where a session's messages come from and go to. The engine (session.hpp)
// reads what a transport receives and hands every answer back to it; a
// transport only moves messages.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/extensions.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/slots.hpp"

namespace mcp {

/// The longest message a transport takes: a longer stdio line is refused as
/// unreadable, a longer HTTP body as too large.
inline constexpr std::size_t max_message_bytes = std::size_t{64} << 20;

/// Where the answer to one request goes: its text, or none when the request
/// was cancelled and gets no answer.
using ReplyTo = std::function<void(std::optional<std::string> answer)>;

/// One message as the transport received it.
struct Incoming {
    /// The message read, or the refusal of a text that is not one.
    jsonrpc::Parsed message;
    /// What the transport knows of the sender; a request's context carries it.
    base::Extensions extensions;
    /// Set by a transport that answers each request where it came from (an
    /// HTTP POST's reply stream); without it the answer goes to send().
    ReplyTo reply_to;
    /// A request's place in what its sender may have in flight, taken by a
    /// transport that bounds it: the engine holds it until the request is
    /// done (answered, cancelled, or cut short with its session).
    Slot slot;
    /// Set by a transport that learns when a request's sender stops waiting
    /// for the answer (its connection closed): the engine hands it what
    /// cancels the request, to be called then, or at once when the sender
    /// is gone already.
    std::function<void(std::function<void()> cancel)> on_gone;
};

class Transport {
public:
    virtual ~Transport() = default;

    /// The next message, or none when the peer has closed its end (or
    /// close() was called). Throws once the transport can carry no more
    /// (the standard-I/O transport's output failed, say).
    virtual boost::asio::awaitable<std::optional<Incoming>> receive() = 0;

    /// Queues one message; messages go out whole and in the order sent, from
    /// any thread.
    virtual void send(std::string message) = 0;

    /// Stops receiving; what was sent is still delivered.
    virtual void close() = 0;
};

}  // namespace mcp
