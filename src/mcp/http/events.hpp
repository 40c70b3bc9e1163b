#pragma once
// Server-sent events as the streamable-HTTP transport writes them: one
// `message` event per JSON-RPC message.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/slots.hpp"
#include "net/async_queue.hpp"
#include "net/server/http.hpp"

namespace mcp::http {

/// "event: message", one "data:" line per line of the message, a blank line.
std::string sse_event(std::string_view message);

/// The comment an idle open-ended stream sends, so that proxies keep it.
inline constexpr std::string_view keep_alive_comment = ": keep-alive\n\n";

/// Whether the stream may go on (its caller's token is still valid, say);
/// it must not throw.
using StreamCheck = std::function<boost::asio::awaitable<bool>()>;

/// What keeps a session's open-ended stream alive, and what ends it.
struct StreamWatch {
    /// A comment goes out after this long without a message.
    std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
    /// Asked this often; the stream ends once it says no. None: never asked.
    StreamCheck check;
    std::chrono::milliseconds check_every = std::chrono::seconds(2);
    /// Called once, when the stream has ended for whatever reason.
    std::function<void()> on_end;
};

/// An event stream fed from any thread. A reply stream ends once its
/// answer is sent (close()); the session's own stream is open-ended and
/// also ends when the server stops or the connection is gone.
class EventStream final : public net::server::BodyStream {
public:
    /// A reply stream.
    EventStream() = default;
    /// The session's open-ended stream.
    explicit EventStream(StreamWatch watch);
    ~EventStream() override;

    /// Queues one message; ignored after close.
    void push(std::string message) { queue_.push(std::move(message)); }
    /// Queues the stream's last message and ends it.
    void push_last(std::string message);
    /// Ends the stream after what was pushed.
    void close();
    /// Holds `slot` (its place among the connections held) until the stream ends.
    void hold(Slot slot) { slot_ = std::move(slot); }

    /// A reply stream's request is cancelled through `cancel` once its
    /// client has gone (abandoned()), at once when it has already; for the
    /// transport's Incoming::on_gone.
    void on_gone(std::function<void()> cancel);

    boost::asio::awaitable<std::optional<std::string>> next() override;
    void stop() override;
    /// Its client has gone: a reply's request is cancelled, the session's
    /// stream ends.
    void abandoned() override;
    /// A reply's head waits for its answer; the session's stream opens at once.
    bool head_waits() const override { return !watch_; }
    bool ended() const override { return queue_.drained(); }
    /// Closed, even with messages still to write: it holds no place any more.
    bool closed() const { return end_told_.load(); }

    /// The first message, for a reply sent as one JSON body; none when the
    /// stream closed without one.
    boost::asio::awaitable<std::optional<std::string>> first_message() { return queue_.pop(); }

private:
    boost::asio::awaitable<std::optional<std::string>> next_watched();
    void ended_once();

    /// Forgets what cancels the request: its answer is out.
    void answered();

    std::optional<StreamWatch> watch_;
    std::chrono::steady_clock::time_point next_check_;
    net::AsyncQueue<std::string> queue_;
    std::atomic<bool> end_told_ = false;
    /// Given back once, when the stream ends (ended_once()).
    Slot slot_;

    std::mutex gone_mutex_;
    bool gone_ = false;
    std::function<void()> cancel_;
};

}  // namespace mcp::http
