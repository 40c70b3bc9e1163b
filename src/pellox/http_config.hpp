#pragma once
// The hosted service's settings: command-line option, else PELLOX_
// variable, else the built-in default.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dorvane/web/app.hpp"
#include "net/server/server.hpp"
#include "sys/env.hpp"

namespace pellox::config {

/// What `qorm mcp serve` was given; a given option wins even when empty.
struct HttpOverrides {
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
};

inline constexpr std::size_t mebibyte = 1024 * 1024;

/// The bounds of what the service holds for its clients.
struct HostedLimits {
    /// Connections open at once; none: the default, set from the
    /// descriptor limit at start.
    std::optional<std::size_t> max_connections;
    /// An MCP session with no request and no open stream this long ends.
    std::chrono::seconds mcp_session_idle{1800};
    /// Live MCP sessions per account.
    std::size_t mcp_sessions_per_account = 64;
    /// The most request-body bytes held in memory at once, over all requests.
    std::size_t max_body_memory = net::server::ServerOptions{}.max_body_memory;
    /// OAuth client registrations an hour from one client address.
    dorvane::web::RateLimit::Settings registrations;
    /// MCP requests in flight per account, over its sessions.
    std::size_t mcp_calls_per_account = 32;
    /// Open MCP event streams per account, over its sessions.
    std::size_t mcp_streams_per_account = 32;
    /// The settings given that no longer do anything, as given
    /// ("--registrations-per-hour"), for the start to warn of.
    std::vector<std::string> ignored_settings;
};

/// The settings from the overrides and `env`. Fails when there is no public
/// base URL, or it is not an absolute http or https URL without a path, a
/// query or a fragment, and when --trusted-proxies or
/// PELLOX_TRUSTED_PROXIES (addresses and CIDR blocks, apart by commas or
/// white space; empty: none) names something else, or more than 256.
dorvane::web::HttpConfig load_http_config(const HttpOverrides& overrides, const sys::Env& env);

/// The limits from the overrides and `env` (--max-connections or
/// PELLOX_MAX_CONNECTIONS, --mcp-session-idle-secs or
/// PELLOX_MCP_SESSION_IDLE_SECS, --mcp-sessions-per-account or
/// PELLOX_MCP_SESSIONS_PER_ACCOUNT, --mcp-calls-per-account or
/// PELLOX_MCP_CALLS_PER_ACCOUNT, --mcp-streams-per-account or
/// PELLOX_MCP_STREAMS_PER_ACCOUNT, each a whole number above 0;
/// --max-body-memory or PELLOX_MAX_BODY_MEMORY in MiB, from 172 to 65536;
/// --registrations-per-address or PELLOX_REGISTRATIONS_PER_ADDRESS, from 1
/// to 1,000,000). --registrations-per-hour or PELLOX_REGISTRATIONS_PER_HOUR
/// is taken with any value, and named in `ignored_settings`.
HostedLimits load_hosted_limits(const HttpOverrides& overrides, const sys::Env& env);

/// The connections that MCP event streams and calls in flight may hold
/// together under a connection bound of `max_connections`: all but an
/// eighth of it (at least one), kept for short requests; at least 1.
std::size_t held_connections(std::size_t max_connections);

/// The connections one client address may hold under a connection bound of
/// `max_connections`: an eighth of it, so that it takes eight addresses to
/// fill the bound, and at least 8 (a browser's six and an assistant's
/// stream and request) where that is no more than half; at least 1.
std::size_t connections_per_address(std::size_t max_connections);

/// The idle tracker connections the hosted service keeps under an
/// open-file limit of `open_files_limit`: a sixteenth of it, from 1 to
/// net::max_idle_connections.
std::size_t idle_tracker_connections(std::uint64_t open_files_limit);

/// The connection bound when none is set, with `loops` I/O loops: what
/// `open_files_limit` leaves beside the descriptors the process holds for
/// itself and those of the idle tracker connections, divided by what one
/// connection with a tool call in flight can hold; from 1 to 4096.
std::size_t default_max_connections(std::uint64_t open_files_limit, std::size_t loops);

}  // namespace pellox::config
