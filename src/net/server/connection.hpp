#pragma once
// One connection's life: keep-alive, each request's head read under its
// time limit and checked (target, framing, host) before it is routed, its
// body read only when its route asks for it (connection_body.hpp), every
// answer sent in one write where it can be, an event stream piece by
// piece, and a linger after an answer given before the body was read, so
// that the client reads the answer rather than a reset.

#include "net/server/body_budget.hpp"
#include "net/server/http.hpp"
#include "net/server/router.hpp"
#include "net/server/server_options.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace net::server {

/// An accepted connection, as its listener and its task share it.
struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket socket) : stream(std::move(socket)) {}

    boost::beast::tcp_stream stream;
    /// Waiting for a request's head: a stopping server may close it. Touched
    /// only on the socket's strand.
    bool idle = true;
    /// Waiting for a request to begin, with none of it come: a listener out
    /// of room for a new connection may take it and close it. Whoever
    /// clears it first has the connection, the listener or its task.
    std::atomic<bool> reusable = true;
    /// Since when it has waited, in steady-clock ticks; the longest waiting
    /// goes first when room is made.
    std::atomic<std::chrono::steady_clock::rep> idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
    /// Closed by the listener to make room: no longer counted against its
    /// bound. Under the listener's lock.
    bool reclaimed = false;
    /// Some of the answer to the request in progress has been handed to
    /// the socket: a failure can no longer be answered. On the strand too.
    bool answering = false;
    /// Cancels the connection's task when the drain runs out.
    boost::asio::cancellation_signal cancel;

    std::mutex mutex;
    std::shared_ptr<BodyStream> streaming;  ///< the stream being written, if any

    void close();
    /// Ends the stream being written, if any. From any thread.
    void stop_streaming();
};

/// What a connection's task may touch of its listener.
struct ConnectionContext {
    const Router& router;
    const ServerOptions& options;
    /// Shared: what a request built may hold part of it past the listener.
    const std::shared_ptr<BodyBudget>& budget;
    /// The listener is stopping: no further request is read.
    const std::atomic<bool>& stopping;
    /// Its drain ran out, or was cut short: the work in progress is ended,
    /// and a body's parse not begun does not begin, nor goes on.
    const std::atomic<bool>& ending_work;
};

/// Serves the connection's requests until it closes, its client goes or the
/// listener stops; whatever one exchange throws ends this connection alone.
/// `context` keeps what it names alive until the task is gone (an aliasing
/// pointer into its listener, say).
boost::asio::awaitable<void> serve_connection(std::shared_ptr<const ConnectionContext> context,
                                              std::shared_ptr<Connection> connection);

}  // namespace net::server
