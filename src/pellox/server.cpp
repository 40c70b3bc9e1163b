#include "pellox/server.hpp"

#include <boost/asio/cancellation_type.hpp>

namespace pellox::server {

const std::string_view instructions =
    "pellox server. Tools to search and manage issues (get/create/update/delete, apply commands to change "
    "state/assignee/priority/tags, activity history, custom fields, attachments (list/upload/download/delete), "
    "link types), comments, time-tracking work items, projects (states, VCS), knowledge base articles, agile "
    "boards and sprints, and users. Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN.";

namespace detail {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto elapsed = std::chrono::steady_clock::now() - since;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool is_cancelled(boost::asio::cancellation_type state) { return state != boost::asio::cancellation_type::none; }

}  // namespace detail

PelloxServer::PelloxServer(ClientSource source) : client_source_(std::move(source)), router_(tool_router()) {}

std::shared_ptr<const PelloxServer> PelloxServer::create(config::Config config, const net::HttpEngine& http) {
    auto client = std::make_shared<const quarnet::client::Client>(
        quarnet::client::Client::create(http, config.base_url, std::move(config.token)));
    return std::shared_ptr<const PelloxServer>(new PelloxServer(ClientSource{ClientSource::Single{std::move(client)}}));
}

mcp::ServerInfo PelloxServer::get_info() const {
    mcp::ServerInfo info;
    info.name = std::string(server_name);
    info.version = std::string(server_version);
    info.instructions = std::string(instructions);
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
    return router_.call(shared_from_this(), std::move(params), std::move(context));
}

ResolvedClient PelloxServer::resolve_client(const mcp::RequestContext&) const {
    const auto& single = std::get<ClientSource::Single>(client_source_.source);
    base::log::Span::current().record("user", "single");
    base::log::debug(log_target, "resolved single stdio client");
    return ResolvedClient{single.client, tools::ClientSourceKind::single};
}

}  // namespace pellox::server
