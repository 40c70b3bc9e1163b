#pragma once
// Running the hosted service: bind, sweep beside the server, serve until
// the shutdown signal, drain, stop the sweep.

#include <chrono>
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
};

/// Binds the state's bind address, starts the hourly sweep, serves `router`
/// on the runtime's I/O threads until `shutdown` completes, then drains and
/// stops the sweep. Fails with "binding HTTP listener on {}" or "running
/// HTTP server" over the cause.
boost::asio::awaitable<void> serve(net::Runtime& runtime, std::shared_ptr<const AppState> state,
                                   net::server::Router router, boost::asio::awaitable<void> shutdown,
                                   ServeOptions options);

}  // namespace dorvane::web
