#include "qorm/commands/mcp/mcp.hpp"

#include <variant>

#include "base/error.hpp"

namespace qorm::commands::mcp {
namespace {

boost::asio::awaitable<void> serve(cli::McpServeArgs) {
    throw base::Error("`qorm mcp serve` is not available in this build yet");
    co_return;
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, cli::McpCommands command, ConfigChoice choice) {
    using C = cli::McpCommands;
    if (auto* stdio_command = std::get_if<C::Stdio>(&command.value)) {
        co_await stdio(ctx, std::move(stdio_command->args), choice);
        co_return;
    }
    co_await serve(std::move(std::get<C::Serve>(command.value).args));
}

}  // namespace qorm::commands::mcp
