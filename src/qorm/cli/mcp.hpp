#pragma once
// `qorm mcp`: the MCP server, hosted or over standard input and output.

#include <optional>
#include <string>
#include <variant>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

/// Every field absent when not typed; the service applies its own fallbacks.
struct McpServeArgs {
    std::optional<std::string> bind_addr;
    std::optional<std::string> public_base_url;
    std::optional<std::string> database_url;
    std::optional<std::string> max_connections;
    std::optional<std::string> mcp_session_idle_secs;
    std::optional<std::string> mcp_sessions_per_account;
    std::optional<std::string> max_body_memory;
    std::optional<std::string> registrations_per_address;
    std::optional<std::string> registrations_per_hour;
    std::optional<std::string> mcp_calls_per_account;
    std::optional<std::string> mcp_streams_per_account;
    std::optional<std::string> trusted_proxies;
    bool operator==(const McpServeArgs&) const = default;
};

struct McpStdioArgs {
    std::optional<std::string> base_url;
    bool operator==(const McpStdioArgs&) const = default;
};

struct McpCommands {
    struct Serve {
        McpServeArgs args;
        bool operator==(const Serve&) const = default;
    };
    struct Stdio {
        McpStdioArgs args;
        bool operator==(const Stdio&) const = default;
    };
    std::variant<Serve, Stdio> value;
    bool operator==(const McpCommands&) const = default;

    /// Adds serve and stdio to `mcp`.
    static grammar::Command& augment_subcommands(grammar::Command& mcp);
    static McpCommands from_arg_matches(const grammar::Matches& mcp);
};

}  // namespace qorm::cli
