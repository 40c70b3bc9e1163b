#pragma once
// The MCP request engine, one per session over any transport (standard I/O,
// or one streamable-HTTP session): the initialize handshake, then a message
// loop that runs every request in a task of its own (so requests run at the
// same time), refuses an id already in use, honours
// `notifications/cancelled`, and hands each answer back to the transport.
//
//   auto session = co_await mcp::serve_server(handler, transport, io);
//   mcp::QuitReason why = co_await session->wait();
//   co_await session->drain(limit);  // the answers still running, bounded

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "mcp/handler.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/transport.hpp"

namespace mcp {

/// The session never started.
class InitializeError : public base::Error {
public:
    enum class Kind {
        /// The input ended while the handshake waited for `context`.
        connection_closed,
    };

    /// "connection closed: {context}"
    static InitializeError connection_closed(std::string context);

    Kind kind() const { return kind_; }
    /// What the handshake was waiting for, such as "initialize request".
    const std::string& context() const { return context_; }

private:
    InitializeError(Kind kind, std::string message, std::string context);
    Kind kind_;
    std::string context_;
};

enum class QuitReason {
    /// The peer closed its end.
    closed,
    /// RunningSession::cancel (or dropping the session).
    cancelled,
};

class RunningSession {
public:
    struct Core;
    explicit RunningSession(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    /// Cancels the session.
    ~RunningSession();
    RunningSession(const RunningSession&) = delete;
    RunningSession& operator=(const RunningSession&) = delete;

    /// Waits for the message loop to end; rethrows the loop's own failure.
    /// A cancelled wait throws boost::system::system_error. When the peer
    /// closed its end, the requests already read are still running.
    boost::asio::awaitable<QuitReason> wait();

    /// Stops the message loop and cancels the requests in flight; their
    /// answers are not sent.
    void cancel();

    /// Ends the session for good: as cancel(), but each request in flight,
    /// and each one read from now on, is answered with session_ended_error().
    /// Those the peer cancelled itself still get nothing.
    void end();

    /// Stops reading and lets the requests in flight finish and send their
    /// answers; those still running after `limit` are cancelled. Completes
    /// once no request is left.
    boost::asio::awaitable<void> drain(std::chrono::milliseconds limit);

    /// The requests being answered.
    std::size_t in_flight() const;

private:
    std::shared_ptr<Core> core_;
};

/// What a request gets when its session ends before answering it.
McpError session_ended_error();

/// The answer to a message its session ended before reading: the
/// session_ended_error() response for a request, the refusal of a text that
/// is no message, none for anything else.
std::optional<std::string> ended_answer(const jsonrpc::Parsed& message);

/// Waits for the client's `initialize` request (answering `ping` before it)
/// and answers it from `handler`; then starts the message loop on `io`.
/// Throws InitializeError when the input ends first.
boost::asio::awaitable<std::unique_ptr<RunningSession>> serve_server(std::shared_ptr<const ServerHandler> handler,
                                                                     std::shared_ptr<Transport> transport,
                                                                     boost::asio::any_io_executor io);

}  // namespace mcp
