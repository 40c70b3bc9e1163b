#pragma once
// The MCP server object `pellox`: its identity and instructions, the tool
// catalogue (catalogue.cpp), and the runner that every tool call passes
// through (span, argument summary, client resolution, start and end events,
// error mapping).

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "net/http_client.hpp"
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.hpp"
#include "dorvane/db/pool.hpp"
#include "mcp/handler.hpp"
#include "mcp/tools.hpp"
#include "pellox/config.hpp"
#include "pellox/error.hpp"
#include "pellox/tools/call.hpp"
#include "pellox/tools/util.hpp"
#include "quarnet/client.hpp"

namespace pellox::web {
class YouTrackInstances;
}

namespace pellox::server {

inline constexpr std::string_view server_name = "pellox";
inline constexpr std::string_view server_version = "0.2.2";
extern const std::string_view instructions;

/// The events of the runner and the client resolution.
inline constexpr std::string_view log_target = "pellox::server";

/// A tool body: the call's context and its argument record.
template <class Args>
using ToolFn = boost::asio::awaitable<std::string> (*)(const tools::CallContext&, Args);

/// Where the tracker client of each call comes from.
struct ClientSource {
    /// One shared client for every call (`qorm mcp stdio`).
    struct Single {
        std::shared_ptr<const quarnet::client::Client> client;
    };
    /// A client built afresh at each call for the calling account's stored
    /// instance (the hosted service); the account is the Principal of the
    /// HTTP request that carried the call.
    struct PerAccount {
        /// The store that holds the instances.
        dorvane::db::Pool pool;
        std::shared_ptr<const web::YouTrackInstances> instances;
    };
    std::variant<Single, PerAccount> source;
};

/// The client of one call.
struct ResolvedClient {
    std::shared_ptr<const quarnet::client::Client> client;
    tools::ClientSourceKind kind;
};

class PelloxServer final : public mcp::ServerHandler, public std::enable_shared_from_this<PelloxServer> {
public:
    /// The standard-I/O server: one tracker client from the settings, its
    /// HTTP client on `http`. Sends nothing.
    static std::shared_ptr<const PelloxServer> create(config::Config config, const net::HttpEngine& http);
    /// The server of one hosted MCP session: each call acts for the account
    /// of the request that carried it, with that account's instance in `pool`.
    static std::shared_ptr<const PelloxServer> per_account(dorvane::db::Pool pool,
                                                           std::shared_ptr<const web::YouTrackInstances> instances);

    mcp::ServerInfo get_info() const override;
    std::vector<mcp::Tool> list_tools() const override;
    std::optional<mcp::Tool> get_tool(std::string_view name) const override;
    boost::asio::awaitable<mcp::CallToolResult> call_tool(mcp::CallToolParams params,
                                                          mcp::RequestContext context) const override;

    /// The 38 tools in registration order.
    static mcp::ToolRouter<PelloxServer> tool_router();

    /// The client for a call; records `user` on `span` and logs inside it.
    /// Failure throws McpError -32600.
    boost::asio::awaitable<ResolvedClient> resolve_client(const mcp::RequestContext& context,
                                                          base::log::Span span) const;

    /// Runs one tool call: the "tool" span, the argument summary, the
    /// client, "tool call started", the body, then "tool call succeeded"
    /// or "tool call failed" with the elapsed milliseconds, or "tool call
    /// cancelled" with whether a request of it had gone to the tracker. The
    /// body's failure comes back as McpError (-32603 for anything else it
    /// throws).
    template <tools::util::LogArgs Args>
    boost::asio::awaitable<std::string> run_tool(std::string_view name, mcp::RequestContext context, Args args,
                                                 ToolFn<Args> body) const;

private:
    explicit PelloxServer(ClientSource source);

    /// "tool call cancelled" inside `span`, with whether a request of the
    /// call went to the tracker; naming the tool and the account itself
    /// when the span is off.
    void log_cancelled(const base::log::Span& span, std::string_view tool, const mcp::RequestContext& context,
                       bool sent) const;

    template <class Args, ToolFn<Args> Body>
    static void add_tool(mcp::ToolRouter<PelloxServer>& router, std::string_view name, std::string_view description);

    ClientSource client_source_;
    mcp::ToolRouter<PelloxServer> router_;
};

/// The account of the Principal on the HTTP request that carried the call.
std::optional<std::int64_t> principal_account_id(const mcp::RequestContext& context);

namespace detail {
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since);
bool is_cancelled(boost::asio::cancellation_type state);
/// Awaits `body` on an executor that enters `span` whenever the body
/// resumes, on whichever thread, so that its own events and those of what it
/// awaits fall inside the span.
boost::asio::awaitable<std::string> run_in_span(base::log::Span span, boost::asio::awaitable<std::string> body);
}  // namespace detail

template <tools::util::LogArgs Args>
boost::asio::awaitable<std::string> PelloxServer::run_tool(std::string_view name, mcp::RequestContext context,
                                                           Args args, ToolFn<Args> body) const {
    namespace log = base::log;
    const log::Span span = log::span(log::Level::info, log_target, "tool", {{"name", name}, {"user", log::empty}});
    const std::string summary = base::json::log_summary(args);
    std::exception_ptr failure;
    std::optional<ResolvedClient> resolved;
    try {
        resolved.emplace(co_await resolve_client(context, span));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (detail::is_cancelled(state.cancelled())) log_cancelled(span, name, context, false);
        std::rethrow_exception(failure);
    }
    {
        // The current span is per thread: entered only between suspensions.
        const auto entered = span.enter();
        log::info(log_target, "tool call started", {{"args", summary}});
    }
    // Once a request has gone out, a call cut short may have acted on the tracker.
    const auto sent = std::make_shared<std::atomic<bool>>(false);
    const quarnet::client::Client client = resolved->client->observed([sent] { sent->store(true); });
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    try {
        const tools::CallContext call{client, resolved->kind, name, span};
        text = co_await detail::run_in_span(span, body(call, std::move(args)));
        // The text, and the answer that carries it, are held as the replies
        // they were built from.
        client.hold(2 * text.size());
    } catch (...) {
        failure = std::current_exception();
    }
    const auto elapsed = detail::elapsed_ms(start);
    if (failure) {
        // A dropped call ends where it is, with no answer.
        auto state = co_await boost::asio::this_coro::cancellation_state;
        if (detail::is_cancelled(state.cancelled())) {
            log_cancelled(span, name, context, sent->load());
            std::rethrow_exception(failure);
        }
    }
    const auto entered = span.enter();
    if (!failure) {
        log::info(log_target, "tool call succeeded", {{"elapsed_ms", elapsed}});
        co_return text;
    }
    mcp::McpError error = error::to_mcp_error(failure);
    log::warn(log_target, "tool call failed", {{"elapsed_ms", elapsed}, {"error", error.message()}});
    throw error;
}

template <class Args>
boost::asio::awaitable<std::string> run_route(std::string_view name, std::shared_ptr<const PelloxServer> server,
                                              mcp::RequestContext context, mcp::MessageValue arguments,
                                              ToolFn<Args> body) {
    Args args = co_await mcp::take_arguments<Args>(std::move(arguments));
    co_return co_await server->run_tool(name, std::move(context), std::move(args), body);
}

template <class Args, ToolFn<Args> Body>
void PelloxServer::add_tool(mcp::ToolRouter<PelloxServer>& router, std::string_view name,
                            std::string_view description) {
    router.add(mcp::Tool{name, description, mcp::input_schema<Args>()},
               [name](std::shared_ptr<const PelloxServer> server, mcp::RequestContext context,
                      mcp::MessageValue arguments) {
                   return run_route<Args>(name, std::move(server), std::move(context), std::move(arguments), Body);
               });
}

}  // namespace pellox::server
