#include "qorm/cli/mcp.hpp"

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

g::Command& McpCommands::augment_subcommands(g::Command& mcp) {
    mcp.subcommand(
        g::Command("serve", "Start the multi-user HTTP web service (OAuth 2.1 + per-user `/mcp`)")
            .arg(g::option("bind_addr", "host:port to bind. Falls back to $PELLOX_BIND_ADDR, then 0.0.0.0:8080"))
            .arg(g::option("public_base_url", "Public HTTPS base URL every issued OAuth URL anchors on. Falls back "
                                              "to $PELLOX_PUBLIC_BASE_URL (required if neither is set)"))
            .arg(g::option("database_url", "SQLite URL for persistent state. Falls back to $PELLOX_DATABASE_URL, "
                                           "then sqlite://pellox.db")));
    mcp.subcommand(g::Command("stdio", "Run the single-identity stdio transport an MCP client launches")
                       .arg(g::option("base_url", "YouTrack base URL. Overrides the active instance and "
                                                  "$YOUTRACK_BASE_URL")));
    return mcp;
}

McpCommands McpCommands::from_arg_matches(const g::Matches& mcp) {
    const auto [name, m] = mcp.chosen_subcommand();
    if (name == "serve") {
        return {Serve{{m->optional_text("bind_addr"), m->optional_text("public_base_url"),
                       m->optional_text("database_url")}}};
    }
    if (name == "stdio") {
        return {Stdio{{m->optional_text("base_url")}}};
    }
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
