/*
 * Declares the `serve` and `stdio` subcommands of the MCP command and turns a finished parse of
 * them into typed arguments. Control comes here twice: first to build the grammar, then, once a
 * subcommand has been chosen, to copy its values into the matching alternative of the variant. The
 * two halves share no state; they are joined only by the string names of subcommands and options,
 * so a name changed in one must change in the other. An option left out stays absent, and the
 * fallbacks named in the help texts are not applied here.
 */
#include "qorm/cli/mcp.hpp"

#include "qorm/cli/grammar/matches.hpp"
#include "qorm/cli/grammar/model.hpp"

namespace qorm::cli {

namespace g = grammar;

// Extends the command it is given in place and returns the same reference, so the caller keeps
// ownership and can go on chaining.
g::Command& McpCommands::augment_subcommands(g::Command& mcp) {
    // The twelve options name no value type and no default. A numeric one such as max_connections
    // is therefore handed on as text, and leaving it out can still be told from typing the
    // fallback value. registrations_per_hour stays declared although it has no effect, so that the
    // grammar still knows it and the promised warning can be given.
    mcp.subcommand(
        g::Command("serve", "Start the multi-user HTTP web service (OAuth 2.1 + per-user `/mcp`)")
            .arg(g::option("bind_addr", "host:port to bind. Falls back to $PELLOX_BIND_ADDR, then 0.0.0.0:8080"))
            .arg(g::option("public_base_url", "Public HTTPS base URL every issued OAuth URL anchors on. Falls back "
                                              "to $PELLOX_PUBLIC_BASE_URL (required if neither is set)"))
            .arg(g::option("database_url", "SQLite URL for persistent state. Falls back to $PELLOX_DATABASE_URL, "
                                           "then sqlite://pellox.db"))
            .arg(g::option("max_connections", "Connections open at once, an eighth of them (at least 8, "
                                              "at most half) from one client address; at it, the longest idle one of the "
                                              "address holding the most makes room once idle a second. Falls back to $PELLOX_MAX_CONNECTIONS, then "
                                              "as many as the open-file limit leaves room for, at most 4096"))
            .arg(g::option("mcp_session_idle_secs", "Seconds an MCP session may go unused before it ends. Falls back "
                                                    "to $PELLOX_MCP_SESSION_IDLE_SECS, then 1800"))
            .arg(g::option("mcp_sessions_per_account", "Live MCP sessions per account; one more ends its least "
                                                       "recently used. Falls back to $PELLOX_MCP_SESSIONS_PER_ACCOUNT, "
                                                       "then 64"))
            .arg(g::option("max_body_memory", "MiB of request bodies held in memory at once, 172 to 65536. Falls "
                                              "back to $PELLOX_MAX_BODY_MEMORY, then 256"))
            .arg(g::option("registrations_per_address", "OAuth client registrations an hour from one client "
                                                        "address. Falls back to $PELLOX_REGISTRATIONS_PER_ADDRESS, "
                                                        "then 60"))
            .arg(g::option("registrations_per_hour", "No longer used, and ignored with a warning (registrations "
                                                     "are bounded per address). So is $PELLOX_REGISTRATIONS_PER_HOUR"))
            .arg(g::option("mcp_calls_per_account", "MCP requests in flight per account; one more is refused with "
                                                    "429. Falls back to $PELLOX_MCP_CALLS_PER_ACCOUNT, then 32"))
            .arg(g::option("mcp_streams_per_account", "Open MCP event streams per account; one more ends its "
                                                      "oldest. Falls back to $PELLOX_MCP_STREAMS_PER_ACCOUNT, then "
                                                      "32"))
            .arg(g::option("trusted_proxies", "Addresses and CIDR blocks of the reverse proxies whose "
                                              "X-Forwarded-For names the client, apart by commas (empty: none). "
                                              "Falls back to $PELLOX_TRUSTED_PROXIES, then 127.0.0.0/8,::1")));
    mcp.subcommand(g::Command("stdio", "Run the single-identity stdio transport an MCP client launches")
                       .arg(g::option("base_url", "YouTrack base URL. Overrides the active instance and "
                                                  "$YOUTRACK_BASE_URL")));
    return mcp;
}

// Takes the matches of the `mcp` command itself, not those of the subcommand, and expects the
// names declared by augment_subcommands.
McpCommands McpCommands::from_arg_matches(const g::Matches& mcp) {
    const auto [name, m] = mcp.chosen_subcommand();
    if (name == "serve") {
        // The inner braces fill McpServeArgs by position. All its fields have the same type, so
        // two values swapped here would still compile and end up in each other's field; keep this
        // order equal to the order of the struct.
        return {Serve{{m->optional_text("bind_addr"), m->optional_text("public_base_url"),
                       m->optional_text("database_url"), m->optional_text("max_connections"),
                       m->optional_text("mcp_session_idle_secs"), m->optional_text("mcp_sessions_per_account"),
                       m->optional_text("max_body_memory"), m->optional_text("registrations_per_address"),
                       m->optional_text("registrations_per_hour"), m->optional_text("mcp_calls_per_account"),
                       m->optional_text("mcp_streams_per_account"),
                       m->optional_text("trusted_proxies")}}};
    }
    if (name == "stdio") {
        return {Stdio{{m->optional_text("base_url")}}};
    }
    // Reached when a subcommand was declared without a branch above. The call has to throw,
    // because the function has no value to return after it.
    g::throw_unrecognized_subcommand(name);
}

}  // namespace qorm::cli
