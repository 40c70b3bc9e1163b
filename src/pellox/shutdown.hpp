#pragma once
// How the servers learn that they should stop, and how long they may take
// to finish what they are doing.

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace pellox {

/// How long the answers in progress may take once the service is told to
/// stop, or once standard input ends.
inline constexpr std::chrono::seconds drain_limit{10};

/// Completes at Ctrl-C (SIGINT) or SIGTERM, what a service manager sends.
/// When the signals cannot be listened for it logs a warning and never
/// completes.
boost::asio::awaitable<void> shutdown_signal();

}  // namespace pellox
