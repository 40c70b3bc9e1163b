#pragma once
// Running the hosted service: bind, sweep beside the server, serve until
// the shutdown signal, drain until a second one at most, stop the sweep.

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
    /// At a second signal during the drain: ends at once the work the open
    /// connections wait for (the MCP calls in flight), so that they close.
    std::function<void()> end_work;
};

/// Completes at the next shutdown signal not yet waited for.
using NextSignal = std::function<boost::asio::awaitable<void>()>;

/// Binds the state's bind address, starts the hourly sweep, serves `router`
/// on the runtime's I/O threads until the next signal, then drains; a
/// signal after it ends the work in progress (`end_work`) and the drain goes
/// on for as long as that takes. Then stops the sweep. Fails with "binding
/// HTTP listener on {}" or "running HTTP server" over the cause.
boost::asio::awaitable<void> serve(net::Runtime& runtime, std::shared_ptr<const AppState> state,
                                   net::server::Router router, NextSignal next_signal, ServeOptions options);

}  // namespace dorvane::web
