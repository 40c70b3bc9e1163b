#pragma once
// The hosted front's settings, shared state and router.
//
// Handlers are net::server::Handler values that hold a
// std::shared_ptr<const AppState>; they reach the store through `db`
// (statements run on the blocking pool) and run Argon2 work on the hashing
// pool of `pools` (accounts::password_matches). A step that fails throws a
// Failure, which the writer of its family of routes answers (failures.hpp);
// a check that refuses throws a Rejection with its answer. build_router registers the front's routes,
// merges the MCP side's `protected` and `extra` routers and applies the
// layers (the HTML pages' cache and framing headers, CORS, request logging,
// 4 MiB reader limit, trace_requests).

#include "dorvane/crypto.hpp"
#include "dorvane/db/pool.hpp"
#include "dorvane/web/client_address.hpp"
#include "dorvane/db/store.hpp"
#include "dorvane/web/cut_offs.hpp"
#include "dorvane/web/one_at_a_time.hpp"
#include "dorvane/web/rate_limit.hpp"
#include "dorvane/web/session.hpp"

#include "net/server/router.hpp"
#include "net/work_pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace dorvane::web {

struct HttpConfig {
    std::string bind_addr;
    std::string database_url;
    /// Without trailing "/".
    std::string public_base_url;
    std::optional<std::string> admin_email;
    /// The peers whose X-Forwarded-For names the client (client_address).
    TrustedProxies trusted_proxies = loopback_proxies();

    /// Trims every trailing "/" from the public base URL.
    static HttpConfig make(std::string bind_addr, std::string database_url, std::string public_base_url,
                           std::optional<std::string> admin_email);
    /// The base URL, one "/", and `path` without its leading "/".
    std::string public_url(std::string_view path) const;
};

/// The authority ("host" or "host:port") the MCP transport accepts as Host.
std::optional<std::string> public_authority(std::string_view public_base_url);

/// What the front asks the MCP side about accounts' upstream connections.
class UpstreamDirectory {
public:
    virtual ~UpstreamDirectory() = default;
    virtual boost::asio::awaitable<bool> is_connected(const db::Pool& pool, std::int64_t account_id) const = 0;
    virtual boost::asio::awaitable<std::set<std::int64_t>> connected_account_ids(const db::Pool& pool) const = 0;
    virtual std::string settings_path() const = 0;
    virtual std::string not_configured_message(std::string_view settings_url) const = 0;
};

/// Unix seconds.
using Clock = std::function<std::int64_t()>;

struct AppState {
    db::Pool db;
    /// The service's pools: the server and the MCP transport parse and free
    /// large messages on `messages`, the front hashes passwords on `hashing`.
    net::Pools pools;
    crypto::Crypto crypto;
    session::SessionSigner signer;
    HttpConfig config;
    std::shared_ptr<UpstreamDirectory> upstream;
    /// What the second factor's pause reads the time from; a test moves it
    /// past the pause instead of waiting.
    Clock clock = db::now_unix;
    /// Told when an account loses its access, so that what it holds elsewhere ends.
    std::shared_ptr<AccountCutOffs> cut_offs = std::make_shared<AccountCutOffs>();
    /// The client registrations each address may still make.
    std::shared_ptr<RateLimit> registrations = std::make_shared<RateLimit>(RateLimit::Settings{});
    /// The clients never claimed that the store keeps: a registration past
    /// it removes the oldest of the client address holding the most, so
    /// that strangers' registrations neither grow the store without end,
    /// nor shut registration for everyone, nor take the client of a
    /// connector mid-authorization from an address of its own.
    std::int64_t max_unclaimed_clients = 10'000;
    /// Registrations are stored one at a time, so that however many
    /// strangers register at once, another account's write waits for one
    /// of them at most.
    std::shared_ptr<OneAtATime> registration_writes = std::make_shared<OneAtATime>();
};

// What every handler of the front's modules is written in.
using net::server::Headers;
using net::server::Request;
using net::server::Response;
using State = std::shared_ptr<const AppState>;
template <class T>
using Task = boost::asio::awaitable<T>;

/// Request ids, from 1.
extern std::atomic<std::uint64_t> REQUEST_SEQ;

boost::asio::awaitable<net::server::Response> healthz(net::server::Request& request);
/// The outermost layer: one "http_request" span per request and the event
/// "handled request" with status and latency.
boost::asio::awaitable<net::server::Response> trace_requests(net::server::Request& request,
                                                             const net::server::Handler& next);

net::server::Router build_router(std::shared_ptr<const AppState> state, net::server::Router protected_routes,
                                 net::server::Router extra);

}  // namespace dorvane::web
