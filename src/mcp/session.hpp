#pragma once
// One MCP session over any transport: the initialize handshake, then a
// message loop that runs every request in a task of its own (so requests
// run at the same time), honours `notifications/cancelled`, and hands each
// answer to the transport, which writes them one at a time.
//
//   auto session = co_await mcp::serve_server(handler, transport, io);
//   mcp::QuitReason why = co_await session->wait();

#include <memory>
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
    /// A cancelled wait throws boost::system::system_error.
    boost::asio::awaitable<QuitReason> wait();

    /// Stops the message loop and cancels the requests in flight; their
    /// answers are not sent.
    void cancel();

private:
    std::shared_ptr<Core> core_;
};

/// Waits for the client's `initialize` request (answering `ping` before it)
/// and answers it from `handler`; then starts the message loop on `io`.
/// Throws InitializeError when the input ends first.
boost::asio::awaitable<std::unique_ptr<RunningSession>> serve_server(std::shared_ptr<const ServerHandler> handler,
                                                                     std::shared_ptr<Transport> transport,
                                                                     boost::asio::any_io_executor io);

/// The answer to one request after the handshake, as a result value; a
/// failure throws McpError. Transports that route answers themselves (HTTP)
/// call it directly.
boost::asio::awaitable<Raw> handle_request(const ServerHandler& handler, std::string method, Raw params,
                                           RequestContext context);

/// The response text to one request after the handshake: its result, or
/// the error response that its failure maps to.
boost::asio::awaitable<std::string> answer_request(const ServerHandler& handler, jsonrpc::Request request,
                                                   RequestContext context);

/// The `initialize` result for the client's params.
Raw initialize_result(const ServerHandler& handler, const Raw& params);

}  // namespace mcp
