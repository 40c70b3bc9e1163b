/*
 * Describes the server and its tools to MCP clients, and finds the tracker client that each tool
 * call runs with. A server is built with one shared client or with an account store and its
 * instances, and keeps that choice for life. call_tool passes a call to the router; a route added
 * with add_tool goes through run_tool, which comes back here for resolve_client before the tool
 * body runs. In the hosted form the account is read from the request's context at each call, and
 * the lookup runs inside the call's span.
 */
#include "pellox/server.hpp"

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.hpp"
#include "dorvane/web/auth_mw.hpp"
#include "net/server/http.hpp"
#include "net/span_executor.hpp"
#include "pellox/web/instances.hpp"

namespace pellox::server {

const std::string_view instructions =
    "pellox server. Tools to search and manage issues (get/create/update/delete, apply commands to change "
    "state/assignee/priority/tags, activity history, custom fields, attachments (list/upload/download/delete), "
    "link types), comments, time-tracking work items, projects (states, VCS), knowledge base articles, agile "
    "boards and sprints, and users. Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN.";

namespace {

// An entered span belongs to one thread, so a guard must not be held across a co_await. The body
// is spawned instead on an executor that enters the span around each piece of its work. An
// awaitable starts only when awaited, so nothing of the body runs before that, and what it throws
// comes out of the co_await here.
template <class T>
boost::asio::awaitable<T> awaited_in_span(base::log::Span span, boost::asio::awaitable<T> body) {
    const auto executor = net::in_span(co_await boost::asio::this_coro::executor, std::move(span));
    co_return co_await boost::asio::co_spawn(executor, std::move(body), boost::asio::use_awaitable);
}

}  // namespace

namespace detail {

// Whole milliseconds, cut off and not rounded: 1.9 ms gives 1. The steady clock never runs
// backwards, so the cast to unsigned holds for any `since` already taken.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto elapsed = std::chrono::steady_clock::now() - since;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The state is a set of bits, so any kind of cancellation counts: terminal, partial or total.
bool is_cancelled(boost::asio::cancellation_type state) { return state != boost::asio::cancellation_type::none; }

// Gives run_tool, a template in the header, a way to the helper that is local to this file.
boost::asio::awaitable<std::string> run_in_span(base::log::Span span, boost::asio::awaitable<std::string> body) {
    return awaited_in_span(std::move(span), std::move(body));
}

}  // namespace detail

PelloxServer::PelloxServer(ClientSource source) : client_source_(std::move(source)), router_(tool_router()) {}

std::shared_ptr<const PelloxServer> PelloxServer::create(config::Config config, const net::HttpEngine& http) {
    auto client = std::make_shared<const quarnet::client::Client>(
        quarnet::client::Client::create(http, config.base_url, std::move(config.token)));
    // The constructor is private, out of reach of std::make_shared. The object must be owned by a
    // shared_ptr all the same, because call_tool uses shared_from_this.
    return std::shared_ptr<const PelloxServer>(new PelloxServer(ClientSource{ClientSource::Single{std::move(client)}}));
}

mcp::ServerInfo PelloxServer::get_info() const {
    mcp::ServerInfo info;
    info.name = std::string(server_name);
    info.version = std::string(server_version);
    info.instructions = std::string(instructions);
    // An empty object announces tools with no further options, such as notices of a changed list.
    info.capabilities = mcp::Raw{{"tools", mcp::Raw::object()}};
    return info;
}

std::vector<mcp::Tool> PelloxServer::list_tools() const { return router_.list_all(); }

std::optional<mcp::Tool> PelloxServer::get_tool(std::string_view name) const {
    if (const auto* route = router_.find(name)) return route->tool;
    return std::nullopt;
}

boost::asio::awaitable<mcp::CallToolResult> PelloxServer::call_tool(mcp::CallToolParams params,
                                                                    mcp::RequestContext context) const {
    // The route receives an owning pointer, so the server outlives a call that is still suspended
    // when its other owners let go.
    return router_.call(shared_from_this(), std::move(params), std::move(context));
}

std::shared_ptr<const PelloxServer> PelloxServer::per_account(dorvane::db::Pool pool,
                                                             std::shared_ptr<const web::YouTrackInstances> instances) {
    return std::shared_ptr<const PelloxServer>(
        new PelloxServer(ClientSource{ClientSource::PerAccount{std::move(pool), std::move(instances)}}));
}

// A missing Principal is no error here: resolve_client refuses the call, while log_cancelled logs
// an empty user.
std::optional<std::int64_t> principal_account_id(const mcp::RequestContext& context) {
    const auto* principal = context.extensions.get<dorvane::web::auth_mw::Principal>();
    if (principal == nullptr) {
        return std::nullopt;
    }
    return principal->account_id;
}

namespace {

namespace log = base::log;

// What the bearer gate read of the caller's instance with the token.
std::optional<web::PreloadedInstance> preloaded_instance(const mcp::RequestContext& context) {
    const auto* found = context.extensions.get<web::PreloadedInstance>();
    if (found == nullptr) {
        return std::nullopt;
    }
    return *found;
}

// Runs on an executor that enters the call's span, so the store's events
// land inside it too.
boost::asio::awaitable<ResolvedClient> resolve_for_account(ClientSource::PerAccount hosted, std::int64_t account_id,
                                                           std::optional<web::PreloadedInstance> preloaded,
                                                           std::shared_ptr<net::server::HeldBeside> beside) {
    // Copied out of the handler, since what() points into an exception that ends with it. A lookup
    // cut short by cancellation can also end up here and leave as McpError; run_tool therefore
    // looks at the cancellation state, not at the type of the error.
    std::string failure;
    std::string cause;
    try {
        // The pointer is to this coroutine's own parameter, which stays in its frame while the
        // lookup is suspended; null means that nothing was read beforehand.
        auto client = co_await hosted.instances->client_for_account(hosted.pool, account_id,
                                                                    preloaded ? &*preloaded : nullptr, std::move(beside));
        log::debug(log_target, "resolved per-account client", {{"account_id", account_id}});
        co_return ResolvedClient{std::make_shared<const quarnet::client::Client>(std::move(client)),
                                 tools::ClientSourceKind::per_account};
    } catch (const std::exception& error) {
        // The top-level message only: the store's own text stays in the
        // server, where the log names the whole cause.
        failure = error.what();
        cause = base::error_line(error);
    }
    log::warn(log_target, "resolving per-account client failed", {{"account_id", account_id}, {"error", cause}});
    throw mcp::McpError(mcp::code::invalid_request, failure);
}

}  // namespace

void PelloxServer::log_cancelled(const base::log::Span& span, std::string_view tool,
                                 const mcp::RequestContext& context, bool sent) const {
    const auto entered = span.enter();
    // Once its request has gone out, the tracker may have acted on it: worth a warning.
    const auto level = sent ? log::Level::warn : log::Level::info;
    constexpr std::string_view text = "tool call cancelled";
    // An enabled span already carries the tool's name and the user, so the event adds only whether
    // a request was sent.
    if (span.is_enabled()) {
        log::event(level, log_target, text, {{"sent_to_tracker", sent}});
        return;
    }
    // What the span would have named. (Each value built where it is passed:
    // a log::Value assigned after its default trips g++ 12's
    // maybe-uninitialized warning in the release build.)
    const auto account = principal_account_id(context);
    const bool single = std::holds_alternative<ClientSource::Single>(client_source_.source);
    log::event(level, log_target, text,
               {{"tool", tool},
                {"user", single ? log::Value("single") : account ? log::Value(*account) : log::Value(log::empty)},
                {"sent_to_tracker", sent}});
}

boost::asio::awaitable<ResolvedClient> PelloxServer::resolve_client(const mcp::RequestContext& context,
                                                                    base::log::Span span) const {
    if (const auto* single = std::get_if<ClientSource::Single>(&client_source_.source)) {
        // The guard may stay to the end of this branch because nothing in it suspends.
        const auto entered = span.enter();
        span.record("user", "single");
        log::debug(log_target, "resolved single stdio client");
        co_return ResolvedClient{single->client, tools::ClientSourceKind::single};
    }
    const auto& hosted = std::get<ClientSource::PerAccount>(client_source_.source);
    const auto account_id = principal_account_id(context);
    if (!account_id) {
        const auto entered = span.enter();
        constexpr std::string_view text = "no authenticated principal on the request";
        log::warn(log_target, text);
        throw mcp::McpError(mcp::code::invalid_request, std::string(text));
    }
    // Recorded before the lookup, so that the lookup's own events, and a failure of it, already
    // fall under the account.
    span.record("user", *account_id);
    auto preloaded = preloaded_instance(context);
    // The call's part of the body budget, beside its message's.
    std::shared_ptr<net::server::HeldBeside> beside;
    if (const auto* part = context.extensions.get<std::shared_ptr<net::server::HeldBeside>>()) beside = *part;
    // No guard is held at this point, as the lookup may resume on another thread. It gets its own
    // copy of the pool and the instances pointer.
    co_return co_await awaited_in_span(
        span, resolve_for_account(hosted, *account_id, std::move(preloaded), std::move(beside)));
}

}  // namespace pellox::server
