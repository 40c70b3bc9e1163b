#pragma once
// Running the hosted service: bind, sweep beside the server, serve until
// the shutdown signal, drain until its limit or a second signal at most,
// stop the sweep.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "dorvane/web/app.hpp"
#include "net/runtime.hpp"
#include "net/server/router.hpp"
#include "net/server/server.hpp"

namespace dorvane::web {

struct ServeOptions {
    /// The listener's connection bound and time limits.
    net::server::ServerOptions server;
    /// How long the open connections may take to finish after the signal;
    /// event streams are told to end at once.
    std::chrono::milliseconds drain_limit;
    /// When the drain runs out, or at a second signal during it: ends at
    /// once the work the open connections wait for (the MCP calls in
    /// flight), so that they are answered and close.
    std::function<void()> end_work;
};

/// Completes at the next shutdown signal not yet waited for.
using NextSignal = std::function<boost::asio::awaitable<void>()>;

/// Binds the state's bind address, starts the hourly sweep, serves `router`
/// on the runtime's I/O threads until the next signal, then stops the sweep
/// and drains. When
/// the drain runs out, or at once at a signal after it, it ends the work in
/// progress (`end_work`), gives its answers a second to be written, and
/// closes what is left. Fails with "binding HTTP
/// listener on {}" or "running HTTP server" over the cause.
boost::asio::awaitable<void> serve(net::Runtime& runtime, std::shared_ptr<const AppState> state,
                                   net::server::Router router, NextSignal next_signal, ServeOptions options);

}  // namespace dorvane::web
