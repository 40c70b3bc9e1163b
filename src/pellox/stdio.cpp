#include "pellox/stdio.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "mcp/session.hpp"
#include "mcp/stdio.hpp"
#include "net/drain.hpp"
#include "net/interrupt.hpp"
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
    const auto io = co_await asio::this_coro::executor;

    std::optional<std::unique_ptr<mcp::RunningSession>> started;
    try {
        auto handshake = mcp::serve_server(server, transport, io);
        auto signal = shutdown.wait();
        started = co_await net::unless_interrupted(std::move(handshake), std::move(signal));
    } catch (const mcp::InitializeError& error) {
        if (is_initialize_eof(error)) {
            log::error(target, no_client_text);
        }
        throw;
    }
    if (!started) {
        // Before the handshake each message is answered as it is read: nothing to drain.
        log::info(target, "received shutdown signal, exiting");
        co_return;
    }
    const std::unique_ptr<mcp::RunningSession> session = std::move(*started);

    auto ended = session->wait();
    auto signal = shutdown.wait();
    // Named: g++ 12 miscompiles a co_await of an optional inside a condition.
    const std::optional<mcp::QuitReason> reason = co_await net::unless_interrupted(std::move(ended), std::move(signal));
    if (!reason) {
        log::info(target, "received shutdown signal, exiting");
    }
    // At the end of input as at a signal, the calls already read are
    // answered first, within the same bound as the hosted service's drain;
    // a signal during it ends it at once, which is what a client that has
    // closed our input and waited long enough asks for.
    const auto drain = [&session](std::chrono::milliseconds limit) { return session->drain(limit); };
    const auto cancel = [&session] {
        log::info(target, "received shutdown signal during the drain; the calls still running get no answer");
        session->cancel();
    };
    auto next_signal = shutdown.wait();
    co_await net::drain_unless_interrupted(drain, drain_limit, std::move(next_signal), cancel);
    // A lost answer fails the command (status 1): the client missed
    // something. Without one a closed output goes unnoticed, and the
    // status is 0 as at any end of input.
    co_await transport->flushed();
    transport->check_output();
}

}  // namespace pellox
