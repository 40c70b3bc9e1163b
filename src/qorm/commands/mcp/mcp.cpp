/*
 * Starts the MCP server in one of its two forms. The stdio form receives the choice of
 * configuration; the hosted form takes its settings from the command's arguments and the
 * environment lookup in the context.
 */
#include "qorm/commands/mcp/mcp.hpp"

#include <variant>

#include "base/error.hpp"
#include "pellox/http.hpp"

namespace qorm::commands::mcp {

boost::asio::awaitable<void> serve(const Context& ctx, cli::McpServeArgs args) {
    // Checked first because the runtime is dereferenced below.
    if (ctx.runtime == nullptr) throw base::Error("the hosted service needs the process runtime");
    // Filled by position, so this order must follow the member order of HttpOverrides.
    pellox::config::HttpOverrides overrides{std::move(args.bind_addr),
                                            std::move(args.public_base_url),
                                            std::move(args.database_url),
                                            std::move(args.max_connections),
                                            std::move(args.mcp_session_idle_secs),
                                            std::move(args.mcp_sessions_per_account),
                                            std::move(args.max_body_memory),
                                            std::move(args.registrations_per_address),
                                            std::move(args.registrations_per_hour),
                                            std::move(args.mcp_calls_per_account),
                                            std::move(args.mcp_streams_per_account),
                                            std::move(args.trusted_proxies)};
    co_await pellox::serve_http(*ctx.runtime, std::move(overrides), ctx.env);
}

boost::asio::awaitable<void> run(const Context& ctx, cli::McpCommands command, ConfigChoice choice) {
    using C = cli::McpCommands;
    if (auto* stdio_command = std::get_if<C::Stdio>(&command.value)) {
        co_await stdio(ctx, std::move(stdio_command->args), choice);
        co_return;
    }
    // Stdio has returned by now, so Serve is expected here; std::get throws if the variant holds
    // anything else, which a new subcommand would run into without a branch of its own.
    co_await serve(ctx, std::move(std::get<C::Serve>(command.value).args));
}

}  // namespace qorm::commands::mcp
