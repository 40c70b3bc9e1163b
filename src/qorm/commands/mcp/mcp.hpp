#pragma once
// `qorm mcp`: the MCP server over standard input and output (`stdio`), or
// hosted (`serve`).

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/secret.hpp"
#include "qorm/cli/mcp.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::mcp {

boost::asio::awaitable<void> run(const Context& ctx, cli::McpCommands command, ConfigChoice choice);

/// `qorm mcp stdio`: the shutdown signals listened for, then credentials,
/// settings and serving.
boost::asio::awaitable<void> stdio(const Context& ctx, cli::McpStdioArgs args, ConfigChoice choice);

/// `qorm mcp serve`: the hosted service until Ctrl-C.
boost::asio::awaitable<void> serve(const Context& ctx, cli::McpServeArgs args);

struct Credentials {
    std::string base_url;
    base::Secret token;
};

/// The base URL from --base-url, YOUTRACK_BASE_URL or the active
/// configuration; the token from YOUTRACK_TOKEN or the active configuration
/// (empty or non-UTF-8 variables count as unset). The configuration is read
/// only when one of the two is missing, and its token is used only for its
/// own origin.
Credentials resolve_credentials(const Context& ctx, std::optional<std::string> base_url, ConfigChoice choice);

}  // namespace qorm::commands::mcp
