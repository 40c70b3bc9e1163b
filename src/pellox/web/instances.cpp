/*
 * Decides how the hosted service reaches its users' trackers and turns an account's stored row
 * into a client for one tool call. The gate's preload puts the row into the request's extensions;
 * client_for_account takes it from there or reads the store, then unseals the token and builds the
 * client. These clients share one engine and one set of base options, and those built for an
 * account also draw on a common table of shares.
 */
#include "pellox/web/instances.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "pellox/db.hpp"
#include "quarnet/api/attachments.hpp"

namespace pellox::web {

// The comparison is exact and case-sensitive: unset, "", "0" and "false" give false, while "1",
// "no" and "FALSE" all give true.
bool private_upstreams_allowed(const sys::Env& env) {
    const auto value = env(allow_private_upstreams_variable);
    return value && !value->empty() && *value != "0" && *value != "false";
}

quarnet::client::ClientOptions hosted_client_options() {
    return quarnet::client::ClientOptions{
        .follow_redirects = false,
        .max_download = quarnet::api::attachment_size_limit,
    };
}

// not_configured_message runs here before the object is complete, so it must keep to its argument
// and read no member.
YouTrackInstances::YouTrackInstances(std::vector<boost::asio::any_io_executor> loops, bool allow_private,
                                     const dorvane::crypto::Key& master_key, const dorvane::web::HttpConfig& config,
                                     std::size_t idle_connections, std::size_t reads_per_account)
    : engine_(std::move(loops), {.public_peers_only = !allow_private, .idle_connections = idle_connections}),
      options_(hosted_client_options()),
      shares_(std::make_shared<AccountShares>(reads_per_account)),
      sealer_(master_key),
      not_configured_(not_configured_message(config.public_url("/instance"))) {}

boost::asio::awaitable<bool> YouTrackInstances::is_connected(const dorvane::db::Pool& pool,
                                                             std::int64_t account_id) const {
    // Only the row's presence counts. The token is not unsealed, so a row whose token no longer
    // opens still reports as connected.
    co_return (co_await db::get_youtrack_instance(pool, account_id)).has_value();
}

boost::asio::awaitable<std::set<std::int64_t>> YouTrackInstances::connected_account_ids(
    const dorvane::db::Pool& pool) const {
    co_return co_await pool.with_connection("listing connected account ids", [](dorvane::db::Connection& c) {
        dorvane::db::Statement select(c, "SELECT account_id FROM youtrack_instances");
        std::set<std::int64_t> ids;
        while (select.step()) {
            ids.insert(select.row().integer("account_id"));
        }
        return ids;
    });
}

std::string YouTrackInstances::settings_path() const { return "/instance"; }

std::string YouTrackInstances::not_configured_message(std::string_view settings_url) const {
    return fmt::format(
        "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent "
        "token) at {}, then try again.",
        settings_url);
}

// Uses options_ as they stand, with no CallCharge, so these reads do not count towards an
// account's share.
quarnet::client::Client YouTrackInstances::client(std::string_view base_url, base::Secret token) const {
    return quarnet::client::Client::create(engine_, base_url, std::move(token), options_);
}

base::Secret unseal_token(const dorvane::crypto::Crypto& crypto, std::span<const std::uint8_t> sealed) {
    auto plain = crypto.decrypt(sealed);
    std::string text(plain.begin(), plain.end());
    sodium_memzero(plain.data(), plain.size());
    base::Secret token(std::move(text));
    if (!base::text::is_valid_utf8(token.expose())) {
        throw base::Error("the stored YouTrack token is not valid UTF-8");
    }
    return token;
}

dorvane::web::auth_mw::AccountPreload preload_instance() {
    return [](dorvane::db::Connection& connection, std::int64_t account_id, net::server::Extensions& extensions) {
        try {
            // An account without a row is recorded too, as an empty optional; client_for_account
            // can then refuse it without a second read.
            extensions.insert(PreloadedInstance{account_id, db::read_youtrack_instance(connection, account_id)});
        } catch (const std::exception&) {
            // The tool call reads it again and reports what failed.
        }
    };
}

boost::asio::awaitable<quarnet::client::Client> YouTrackInstances::client_for_account(
    const dorvane::db::Pool& pool, std::int64_t account_id, const PreloadedInstance* preloaded,
    std::shared_ptr<net::server::HeldBeside> beside) const {
    std::optional<db::YouTrackInstance> row;
    // A row preloaded for another account is ignored and the store is read instead, so one account
    // never gets another's tracker or token.
    if (preloaded != nullptr && preloaded->account_id == account_id) {
        row = preloaded->row;
        db::log_instance_read(account_id, row.has_value());
    } else {
        row = co_await db::get_youtrack_instance(pool, account_id);
    }
    if (!row) {
        throw base::Error(not_configured_);
    }
    // The charge belongs to one call, so it goes on a copy; options_ is shared by concurrent
    // calls.
    auto options = options_;
    options.charge = std::make_shared<CallCharge>(shares_, account_id, std::move(beside));
    co_return quarnet::client::Client::create(engine_, row->base_url, unseal_token(sealer_, row->token_enc),
                                              std::move(options));
}

}  // namespace pellox::web
