#include "pellox/web/router.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/log/rate_limited.hpp"
#include "dorvane/db/sqlite.hpp"
#include "dorvane/web/app.hpp"
#include "dorvane/web/auth_mw.hpp"
#include "mcp/error.hpp"
#include "mcp/http/service.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/transport.hpp"
#include "net/server/layers.hpp"
#include "pellox/server.hpp"
#include "pellox/web/instance.hpp"
#include "pellox/web/instances.hpp"

namespace pellox::web {
namespace {

// Long enough for the largest MCP message at 1 MiB/s, with room; the
// front's forms keep the server's own minute.
constexpr std::chrono::seconds mcp_body_time_limit{300};

// A session belongs to the account whose token opened it.
std::optional<std::string> calling_account(const net::server::Request& request) {
    const auto* principal = request.extensions.get<dorvane::web::auth_mw::Principal>();
    if (principal == nullptr) return std::nullopt;
    return std::to_string(principal->account_id);
}

// A store too busy to read the caller's token (its lock held past the
// busy timeout) refuses the request as the transport refuses one it cannot
// take now: 503 with Retry-After and a JSON-RPC error, for no id, as the
// body is not read yet.
net::server::Layer store_busy_refusal() {
    return [](net::server::Request& request, const net::server::Handler& next)
               -> boost::asio::awaitable<net::server::Response> {
        try {
            co_return co_await next(request);
        } catch (const std::exception& error) {
            if (base::find_in_chain<dorvane::db::StoreBusy>(error) == nullptr) throw;
            static base::log::RateLimited busy("pellox::web", "refusing an MCP request with 503: the store stayed "
                                                              "locked by another writer past its busy timeout");
            busy.warn({{"error", base::error_line(error)}});
        }
        net::server::Response refused = net::server::Response::text(
            503,
            mcp::jsonrpc::error_response(nullptr, mcp::McpError(mcp::code::busy, "Service Unavailable: the service's "
                                                                                 "store is busy; try again shortly")),
            "application/json");
        refused.headers.add("Retry-After", "1");
        refused.refused_at_bound = true;
        co_return refused;
    };
}

}  // namespace

net::server::Router build_router(std::shared_ptr<const dorvane::web::AppState> state,
                                 std::shared_ptr<const YouTrackInstances> instances,
                                 std::shared_ptr<mcp::http::LocalSessionManager> sessions) {
    mcp::http::StreamableHttpConfig config;
    config.allowed_hosts = {"localhost", "127.0.0.1", "::1"};
    if (auto authority = dorvane::web::public_authority(state->config.public_base_url)) {
        config.allowed_hosts.push_back(std::move(*authority));
    }
    config.allowed_origins = {state->config.public_base_url};
    config.owner = calling_account;
    // A large message is read into a tool's record, and freed, on the pool
    // it was parsed on.
    config.messages = state->pools.messages;
    // An open stream lives as long as the token that opened it; the client
    // opens the next one with its refreshed token.
    config.stream_check = [state](const net::server::Request& request) {
        return dorvane::web::auth_mw::bearer_still_valid(state, request);
    };
    // An account that loses its access loses its sessions with it.
    state->cut_offs->listen([weak = std::weak_ptr(sessions)](std::int64_t account_id) {
        if (auto table = weak.lock()) table->remove_owner(std::to_string(account_id));
    });

    mcp::http::StreamableHttpService service(
        [pool = state->db, instances] { return server::PelloxServer::per_account(pool, instances); },
        std::move(sessions), std::move(config));
    net::server::Router protected_routes;
    protected_routes.nest("/mcp", service.handler());
    protected_routes.layer(service.call_bound());
    // The transport's own bound rather than the front's: a tool call may
    // carry an attachment. Nothing of the body is read before the gate.
    protected_routes.layer(net::server::body_limit(mcp::max_message_bytes));
    protected_routes.layer(net::server::body_time_limit(mcp_body_time_limit));
    protected_routes.layer(dorvane::web::auth_mw::require_bearer(state, preload_instance()));
    protected_routes.layer(store_busy_refusal());

    net::server::Router extra = instance::routes({state, std::move(instances)});
    return dorvane::web::build_router(std::move(state), std::move(protected_routes), std::move(extra));
}

}  // namespace pellox::web
