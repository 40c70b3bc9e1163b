#pragma once
// Serving the hosted multi-account service over HTTP until Ctrl-C, SIGTERM
// or SIGHUP.

#include <boost/asio/awaitable.hpp>

#include "net/runtime.hpp"
#include "pellox/http_config.hpp"
#include "sys/env.hpp"

namespace pellox {

/// Runs the service until a shutdown signal (ShutdownSignal), listened for
/// from the start.
boost::asio::awaitable<void> serve_http(net::Runtime& runtime, config::HttpOverrides overrides, sys::Env env);

}  // namespace pellox
