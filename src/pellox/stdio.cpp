#include "pellox/stdio.hpp"

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "mcp/session.hpp"
#include "mcp/stdio.hpp"
#include "pellox/server.hpp"
#include "pellox/shutdown.hpp"
#include "sys/console.hpp"

namespace asio = boost::asio;

namespace pellox {
namespace {

namespace log = base::log;
constexpr std::string_view target = "pellox";

constexpr std::string_view terminal_warning =
    "stdin is a terminal; `qorm mcp stdio` expects to be launched by an MCP client that owns stdin/stdout, not run "
    "interactively. For a long-lived service use `qorm mcp serve` (see docs/deployment.md).";

constexpr std::string_view no_client_text =
    "no MCP client is attached to stdin: the stdio transport reached EOF before receiving the JSON-RPC `initialize` "
    "request, so the handshake never began. `qorm mcp stdio` is meant to be spawned by an MCP client that owns this "
    "process's stdin/stdout (your editor, `claude`, etc.), not launched standalone or as a service with stdin from "
    "/dev/null. To run a long-lived service, use `qorm mcp serve` (the multi-user HTTP transport; see "
    "docs/deployment.md). This is a transport-layer failure before any YouTrack request: valid credentials are "
    "necessary but not sufficient and are not the cause here.";

// The session once the handshake is done, or none at a shutdown signal
// before it. The handshake's failure ends the wait too, which `||` would not
// do: it waits for one branch to succeed.
asio::awaitable<std::unique_ptr<mcp::RunningSession>> handshake_or_signal(
    std::shared_ptr<const mcp::ServerHandler> server, std::shared_ptr<mcp::Transport> transport,
    ShutdownSignal& shutdown) {
    const auto io = co_await asio::this_coro::executor;
    auto [order, failure, session, signal_failure] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(io, mcp::serve_server(std::move(server), std::move(transport), io), asio::deferred),
            asio::co_spawn(io, shutdown.wait(), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::deferred);
    if (order[0] == 1) {
        if (signal_failure) std::rethrow_exception(signal_failure);
        co_return nullptr;
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(session);
}

}  // namespace

bool is_initialize_eof(const mcp::InitializeError& error) {
    return error.kind() == mcp::InitializeError::Kind::connection_closed && error.context() == "initialize request";
}

asio::awaitable<void> serve_stdio(config::Config config, const net::HttpEngine& http, ShutdownSignal& shutdown) {
    if (sys::console::stdin_is_terminal()) {
        log::warn(target, terminal_warning);
    }
    log::info(target, "starting pellox on stdio", {{"instance", config.base_url}});
    auto server = server::PelloxServer::create(std::move(config), http);
    auto transport = std::make_shared<mcp::StdioTransport>();

    std::unique_ptr<mcp::RunningSession> session;
    try {
        session = co_await handshake_or_signal(server, transport, shutdown);
    } catch (const mcp::InitializeError& error) {
        if (is_initialize_eof(error)) {
            log::error(target, no_client_text);
        }
        throw;
    }
    if (!session) {
        // Before the handshake each message is answered as it is read: nothing to drain.
        log::info(target, "received shutdown signal, exiting");
        co_return;
    }

    using namespace asio::experimental::awaitable_operators;
    const auto first = co_await (session->wait() || shutdown.wait());
    if (first.index() == 1) {
        log::info(target, "received shutdown signal, exiting");
    }
    // At the end of input as at a signal, the calls already read are
    // answered first, within the same bound as the hosted service's drain.
    co_await session->drain(drain_limit);
}

}  // namespace pellox
