#pragma once
// The bearer gate in front of /mcp.

#include "dorvane/web/app.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dorvane::web::auth_mw {

/// The caller the gate attaches to the request's extensions.
struct Principal {
    std::int64_t account_id = 0;
    std::string client_id;
    std::optional<std::string> scope;
};

/// The token of the first Authorization header ("Bearer " or "bearer ").
std::optional<std::string> bearer_token(const net::server::Headers& headers);
/// 401 with the OAuth challenge; `reason` is only logged.
net::server::Response unauthorized(const HttpConfig& config, std::string_view reason);
/// What the handlers behind the gate need of the caller's account, read in
/// the same visit to the store as the token and kept in the request's
/// extensions; it runs on the blocking pool and must not throw.
using AccountPreload =
    std::function<void(db::Connection& connection, std::int64_t account_id, net::server::Extensions& extensions)>;

/// The gate as a layer over the MCP router. A store too busy to read the
/// token (a db::StoreBusy down the chain) is thrown on, for the layer
/// around the gate to refuse in its transport's form.
net::server::Layer require_bearer(std::shared_ptr<const AppState> state, AccountPreload preload = {});

/// A check, asked again and again while something opened by `request`
/// stays open (an event stream), of whether its bearer token is still
/// valid: not expired, not revoked. It never throws; a failed lookup is
/// logged and counts as valid, since the gate refuses the next request
/// anyway.
std::function<boost::asio::awaitable<bool>()> bearer_still_valid(std::shared_ptr<const AppState> state,
                                                                 const net::server::Request& request);

}  // namespace dorvane::web::auth_mw
