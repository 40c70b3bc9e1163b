#pragma once
// Serving the hosted multi-account service over HTTP until Ctrl-C or SIGTERM.

#include <boost/asio/awaitable.hpp>

#include "net/runtime.hpp"
#include "pellox/http_config.hpp"
#include "sys/env.hpp"

namespace pellox {

/// Runs the service with the shutdown signal (shutdown_signal) as its end.
boost::asio::awaitable<void> serve_http(net::Runtime& runtime, config::HttpOverrides overrides, sys::Env env);

}  // namespace pellox
