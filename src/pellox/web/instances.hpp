#pragma once
// The instance directory: the front asks it which accounts have connected a
// YouTrack instance, and the MCP server asks it for the tracker client of
// one account's tool call. It also owns how the hosted service reaches the
// trackers its users name (the HTTP engine and the client options) and what
// turns a stored instance into a client (the sealer of its tokens).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/secret.hpp"
#include "dorvane/crypto.hpp"
#include "dorvane/web/app.hpp"
#include "dorvane/web/auth_mw.hpp"
#include "net/http_client.hpp"
#include "pellox/db.hpp"
#include "pellox/web/call_charge.hpp"
#include "quarnet/client.hpp"
#include "sys/env.hpp"

namespace pellox::web {

/// Lets the hosted service reach trackers on loopback, link-local and
/// private addresses when set to anything but "", "0" or "false".
inline constexpr std::string_view allow_private_upstreams_variable = "PELLOX_ALLOW_PRIVATE_UPSTREAMS";

/// Reads allow_private_upstreams_variable from `env`.
bool private_upstreams_allowed(const sys::Env& env);

/// The options of every hosted tracker client: no redirects followed,
/// downloads capped at the attachment size limit.
quarnet::client::ClientOptions hosted_client_options();

/// A stored token unsealed, the plain bytes wiped. Throws when unsealing
/// fails, or "the stored YouTrack token is not valid UTF-8".
base::Secret unseal_token(const dorvane::crypto::Crypto& crypto, std::span<const std::uint8_t> sealed);

/// The account's instance row as the bearer gate read it with the token.
struct PreloadedInstance {
    std::int64_t account_id = 0;
    std::optional<db::YouTrackInstance> row;
};

/// For the gate in front of /mcp: reads the caller's instance row with the
/// token, so that a tool call makes one trip to the store, not two. A failed
/// read leaves nothing, and the call reads again (and reports the failure).
dorvane::web::auth_mw::AccountPreload preload_instance();

/// What one account's tool calls may hold of their trackers' replies
/// together, by default: half the smallest body budget.
inline constexpr std::size_t default_tracker_reads_per_account = std::size_t{86} << 20;

class YouTrackInstances final : public dorvane::web::UpstreamDirectory {
public:
    /// Tracker clients go through an engine of their own on `loops` (a part
    /// on each) with the hosted options, keeping `idle_connections` idle
    /// connections; unless `allow_private`, that engine reaches no loopback,
    /// link-local or private peer. Stored tokens are unsealed with
    /// `master_key`, and the not-configured text names the instance page
    /// under the public base URL of `config`. One account's calls hold at
    /// most `reads_per_account` bytes of their trackers' replies together.
    YouTrackInstances(std::vector<boost::asio::any_io_executor> loops, bool allow_private,
                      const dorvane::crypto::Key& master_key, const dorvane::web::HttpConfig& config,
                      std::size_t idle_connections = net::max_idle_connections,
                      std::size_t reads_per_account = default_tracker_reads_per_account);

    boost::asio::awaitable<bool> is_connected(const dorvane::db::Pool& pool, std::int64_t account_id) const override;
    boost::asio::awaitable<std::set<std::int64_t>> connected_account_ids(const dorvane::db::Pool& pool) const override;
    std::string settings_path() const override;
    std::string not_configured_message(std::string_view settings_url) const override;

    /// A fresh client for an account-supplied tracker.
    quarnet::client::Client client(std::string_view base_url, base::Secret token) const;

    /// The tracker client of one tool call of `account_id`: its row read on
    /// `pool` (or taken from `preloaded` when that holds this account's), its
    /// token unsealed, a client built whose reads are charged to the
    /// account's share and to `beside`, the call's part of the body budget
    /// (CallCharge). Fails with "fetching youtrack instance", the
    /// not-configured text naming the public instance page, the unsealing
    /// failure, or "the stored YouTrack token is not valid UTF-8".
    boost::asio::awaitable<quarnet::client::Client> client_for_account(
        const dorvane::db::Pool& pool, std::int64_t account_id, const PreloadedInstance* preloaded = nullptr,
        std::shared_ptr<net::server::HeldBeside> beside = nullptr) const;

private:
    net::HttpEngine engine_;
    quarnet::client::ClientOptions options_;
    std::shared_ptr<AccountShares> shares_;
    dorvane::crypto::Crypto sealer_;
    /// The not-configured text, naming the public instance page.
    std::string not_configured_;
};

}  // namespace pellox::web
