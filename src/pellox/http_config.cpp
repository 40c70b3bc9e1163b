#include "pellox/http_config.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "dorvane/db/pool.hpp"
#include "dorvane/db/store.hpp"
#include "mcp/transport.hpp"
#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "net/server/body_budget.hpp"
#include "net/server/server.hpp"

namespace pellox::config {
namespace {

// Set to anything (the empty text too) counts; text that is not UTF-8 does not.
std::optional<std::string> variable(const sys::Env& env, std::string_view name) {
    auto value = env(name);
    if (value && !base::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::string setting(const std::optional<std::string>& given, const sys::Env& env, std::string_view name,
                    std::string_view fallback) {
    if (given) return *given;
    if (auto value = variable(env, name)) return std::move(*value);
    return std::string(fallback);
}

// The least body budget, in MiB: the largest /mcp message, with what its
// parse builds when it is one string (as long as the message, and a little
// besides), must fit beside a full strangers' share, or strangers could keep
// every such message out.
constexpr std::uint64_t least_body_memory_mib = [] {
    constexpr std::uint64_t divisor = net::server::BodyBudget::strangers_share_divisor;
    constexpr std::uint64_t held = 2 * mcp::max_message_bytes + mebibyte;
    return (held * divisor + (divisor - 1) * mebibyte - 1) / ((divisor - 1) * mebibyte);
}();
static_assert(least_body_memory_mib == 172);

// Client registrations an hour: each one is a row kept for a day unless an
// account takes the client into use.
constexpr std::uint64_t max_registrations_per_hour = 1'000'000;

// A whole number from `least` to `most` from the option, else the variable;
// none when neither is set.
std::optional<std::uint64_t> count_setting(const std::optional<std::string>& given, std::string_view option,
                                           const sys::Env& env, std::string_view name, std::uint64_t least,
                                           std::uint64_t most) {
    std::optional<std::string> text = given;
    std::string_view source = option;
    if (!text) {
        text = variable(env, name);
        source = name;
    }
    if (!text) return std::nullopt;
    const std::string trimmed(base::text::trim(*text));
    std::uint64_t value = 0;
    const auto [end, failed] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || failed != std::errc() || end != trimmed.data() + trimmed.size() || value < least ||
        value > most) {
        throw base::Error(
            fmt::format("{} must be a whole number from {} to {}, not \"{}\"", source, least, most, *text));
    }
    return value;
}

// Every issued URL is the base with a path appended, and every route is at
// the root: a base that is not a plain origin would name endpoints that do
// not exist ("https://h?x=1/authorize").
void check_public_base_url(const std::string& text) {
    const base::url::Url url = base::with_context_lazy(
        [&] { return fmt::format("public base URL is not a valid URL: {}", text); },
        [&] { return base::url::parse_or_throw(text); });
    if (url.scheme != "http" && url.scheme != "https") {
        throw base::Error(fmt::format("public base URL must use http or https: {}", text));
    }
    if (url.query || url.fragment) {
        throw base::Error(fmt::format("public base URL must not have a query or fragment: {}", text));
    }
    // Trailing slashes are dropped from the base, so "https://h//" is the root too.
    if (url.pathname().find_first_not_of('/') != std::string::npos) {
        throw base::Error(
            fmt::format("public base URL must not have a path (the service's routes are at the root): {}", text));
    }
}

// Far more than any deployment's proxies: each request's client address
// is looked for among them.
constexpr std::size_t max_trusted_proxies = 256;

// The proxies whose X-Forwarded-For is read: loopback unless set.
dorvane::web::TrustedProxies trusted_proxies(const std::optional<std::string>& given, const sys::Env& env) {
    std::optional<std::string> text = given;
    std::string_view source = "--trusted-proxies";
    if (!text) {
        text = variable(env, "PELLOX_TRUSTED_PROXIES");
        source = "PELLOX_TRUSTED_PROXIES";
    }
    if (!text) return dorvane::web::loopback_proxies();
    dorvane::web::TrustedProxies proxies;
    std::string_view rest = *text;
    constexpr std::string_view apart = ", \t\r\n";
    while (true) {
        const auto start = rest.find_first_not_of(apart);
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::string_view entry = rest.substr(0, rest.find_first_of(apart));
        rest.remove_prefix(entry.size());
        const auto block = net::parse_ip_block(entry);
        if (!block) {
            throw base::Error(fmt::format("{} must name IP addresses or CIDR blocks (such as 10.0.0.0/8 or fd00::/8), "
                                          "not \"{}\"",
                                          source, entry.substr(0, 64)));
        }
        if (proxies.size() == max_trusted_proxies) {
            throw base::Error(fmt::format("{} names more than {} addresses and blocks", source, max_trusted_proxies));
        }
        proxies.push_back(*block);
    }
    return proxies;
}

}  // namespace

dorvane::web::HttpConfig load_http_config(const HttpOverrides& overrides, const sys::Env& env) {
    std::optional<std::string> public_base_url = overrides.public_base_url;
    if (!public_base_url) public_base_url = variable(env, "PELLOX_PUBLIC_BASE_URL");
    if (!public_base_url) {
        throw base::Error("public base URL is required (pass --public-base-url or set PELLOX_PUBLIC_BASE_URL)");
    }
    check_public_base_url(*public_base_url);
    std::string bind_addr = setting(overrides.bind_addr, env, "PELLOX_BIND_ADDR", "0.0.0.0:8080");
    std::string database_url = setting(overrides.database_url, env, "PELLOX_DATABASE_URL", "sqlite://pellox.db");
    std::optional<std::string> admin_email;
    if (auto value = variable(env, "PELLOX_ADMIN_EMAIL")) {
        if (auto normalized = dorvane::db::normalize_email(*value); !normalized.empty()) {
            admin_email = std::move(normalized);
        }
    }
    auto config = dorvane::web::HttpConfig::make(std::move(bind_addr), std::move(database_url),
                                                 std::move(*public_base_url), std::move(admin_email));
    config.trusted_proxies = trusted_proxies(overrides.trusted_proxies, env);
    return config;
}

}  // namespace pellox::config

namespace pellox::config {

HostedLimits load_hosted_limits(const HttpOverrides& overrides, const sys::Env& env) {
    HostedLimits limits;
    if (auto value = count_setting(overrides.max_connections, "--max-connections", env, "PELLOX_MAX_CONNECTIONS", 1,
                                   1'000'000)) {
        limits.max_connections = static_cast<std::size_t>(*value);
    }
    // A week: any longer and an abandoned session is as good as kept for ever.
    if (auto value = count_setting(overrides.mcp_session_idle_secs, "--mcp-session-idle-secs", env,
                                   "PELLOX_MCP_SESSION_IDLE_SECS", 1, 7 * 24 * 3600)) {
        limits.mcp_session_idle = std::chrono::seconds(*value);
    }
    if (auto value = count_setting(overrides.mcp_sessions_per_account, "--mcp-sessions-per-account", env,
                                   "PELLOX_MCP_SESSIONS_PER_ACCOUNT", 1, 100'000)) {
        limits.mcp_sessions_per_account = static_cast<std::size_t>(*value);
    }
    if (auto value = count_setting(overrides.mcp_calls_per_account, "--mcp-calls-per-account", env,
                                   "PELLOX_MCP_CALLS_PER_ACCOUNT", 1, 100'000)) {
        limits.mcp_calls_per_account = static_cast<std::size_t>(*value);
    }
    if (auto value = count_setting(overrides.mcp_streams_per_account, "--mcp-streams-per-account", env,
                                   "PELLOX_MCP_STREAMS_PER_ACCOUNT", 1, 100'000)) {
        limits.mcp_streams_per_account = static_cast<std::size_t>(*value);
    }
    if (auto value = count_setting(overrides.max_body_memory, "--max-body-memory", env, "PELLOX_MAX_BODY_MEMORY",
                                   least_body_memory_mib, 65536)) {
        limits.max_body_memory = static_cast<std::size_t>(*value) * mebibyte;
    }
    if (auto value = count_setting(overrides.registrations_per_address, "--registrations-per-address", env,
                                   "PELLOX_REGISTRATIONS_PER_ADDRESS", 1, max_registrations_per_hour)) {
        limits.registrations.per_address_per_hour = static_cast<std::uint32_t>(*value);
    }
    // Once a count over every address, which a few addresses could use up
    // for everyone; still taken, whatever its value, so that a unit that
    // passes it starts.
    if (overrides.registrations_per_hour) {
        limits.ignored_settings.emplace_back("--registrations-per-hour");
    } else if (variable(env, "PELLOX_REGISTRATIONS_PER_HOUR")) {
        limits.ignored_settings.emplace_back("PELLOX_REGISTRATIONS_PER_HOUR");
    }
    return limits;
}

std::size_t held_connections(std::size_t max_connections) {
    const std::size_t kept = std::max<std::size_t>(max_connections / 8, 1);
    return max_connections > kept ? max_connections - kept : 1;
}

std::size_t connections_per_address(std::size_t max_connections) {
    const std::size_t floor = std::min<std::size_t>(8, max_connections / 2);
    return std::max<std::size_t>({max_connections / 8, floor, 1});
}

std::size_t idle_tracker_connections(std::uint64_t open_files_limit) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(open_files_limit / 16, 1, net::max_idle_connections));
}

std::size_t default_max_connections(std::uint64_t open_files_limit, std::size_t loops) {
    // Held whatever the load: the standard streams, the listener, the signal
    // pipe, room for what the parent passed on and for files open for a
    // moment (certificates, the resolver's); the store's connections, each
    // with the database and its write-ahead log open, and the log's index
    // (or the journal); each loop's own, the main loop's too, and the
    // tracker engine's part on each I/O loop.
    constexpr std::uint64_t own_files = 16;
    const std::uint64_t store = 2 * dorvane::db::PoolSettings{}.max_connections + 1;
    const std::uint64_t reserved = own_files + store + (loops + 1) * net::Runtime::descriptors_per_loop +
                                   loops * net::descriptors_per_engine_part +
                                   idle_tracker_connections(open_files_limit) * net::descriptors_per_connection;
    // A connection's own socket and its tool call's tracker request: a tool
    // sends its requests one after another.
    constexpr std::uint64_t per_connection = 1 + net::descriptors_per_request;
    const std::uint64_t left = open_files_limit > reserved ? open_files_limit - reserved : 0;
    const std::uint64_t most = net::server::ServerOptions{}.max_connections;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(left / per_connection, 1, most));
}

}  // namespace pellox::config
