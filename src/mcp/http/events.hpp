#pragma once
// Server-sent events as the streamable-HTTP transport writes them: one
// `message` event per JSON-RPC message.

#include <optional>
#include <string>
#include <string_view>

#include "mcp/queue.hpp"
#include "net/server/http.hpp"

namespace mcp::http {

/// "event: message", one "data:" line per line of the message, a blank line.
std::string sse_event(std::string_view message);

/// An event stream fed from any thread. A reply stream ends once its
/// answers are sent (close()); the session's own stream is open-ended and
/// also ends when the server stops.
class EventStream final : public net::server::BodyStream {
public:
    explicit EventStream(bool open_ended) : open_ended_(open_ended) {}

    /// Queues one message; ignored after close.
    void push(std::string message) { queue_.push(std::move(message)); }
    /// Queues the stream's last message and ends it.
    void push_last(std::string message) { queue_.push_last(std::move(message)); }
    /// Ends the stream after what was pushed.
    void close() { queue_.close(); }

    boost::asio::awaitable<std::optional<std::string>> next() override;
    void stop() override;
    /// A reply's head waits for its answer; the session's stream opens at once.
    bool head_waits() const override { return !open_ended_; }
    bool ended() const override { return queue_.drained(); }

    /// The first message, for a reply sent as one JSON body; none when the
    /// stream closed without one.
    boost::asio::awaitable<std::optional<std::string>> first_message() { return queue_.pop(); }

private:
    bool open_ended_;
    AsyncQueue<std::string> queue_;
};

}  // namespace mcp::http
