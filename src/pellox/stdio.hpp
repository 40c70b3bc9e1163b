#pragma once
// Serving one MCP client over standard input and output until it closes the
// session, the user presses Ctrl-C or the process gets SIGTERM or SIGHUP.

#include "net/http_client.hpp"
#include <boost/asio/awaitable.hpp>

#include "pellox/config.hpp"

namespace mcp {
class InitializeError;
}

namespace pellox {

class ShutdownSignal;

/// Warns when standard input is a terminal, logs the start, builds the
/// server (its tracker client on `http`), completes the handshake and serves
/// until the input ends or `shutdown` comes, which may come before the
/// handshake; then drains the calls in flight until a signal at most. The
/// end of input before `initialize` is logged at length and thrown; an
/// answer that could not be written to standard output ends the serving
/// and is thrown.
boost::asio::awaitable<void> serve_stdio(config::Config config, const net::HttpEngine& http,
                                         ShutdownSignal& shutdown);

/// True when the input ended before the client's initialize request.
bool is_initialize_eof(const mcp::InitializeError& error);

}  // namespace pellox
