#pragma once
// The hosted service's own table: each account's YouTrack instance (base
// URL, sealed token, label), its migration, and the four queries on it.
// Tokens arrive sealed and leave sealed; the callers hold the key.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dorvane/db/migrate.hpp"
#include "dorvane/db/pool.hpp"

namespace pellox::db {

/// The events of the instance table.
inline constexpr std::string_view log_target = "pellox::db";

struct YouTrackInstance {
    std::int64_t account_id = 0;
    /// Trimmed, without trailing "/", as typed otherwise.
    std::string base_url;
    /// The sealed token (nonce, ciphertext, tag).
    dorvane::db::Bytes token_enc;
    std::optional<std::string> label;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    /// Set by a successful probe after the latest save.
    std::optional<std::int64_t> verified_at;
};

/// Version 1000, "youtrack instance", after the front's own versions.
std::vector<dorvane::db::Migration> instance_migrations();

/// The account's row, or none, read on `connection`.
std::optional<YouTrackInstance> read_youtrack_instance(dorvane::db::Connection& connection, std::int64_t account_id);
/// Logs "db: get youtrack instance" for a row read by either of the above.
void log_instance_read(std::int64_t account_id, bool found);
/// The account's row, or none; logs "db: get youtrack instance".
boost::asio::awaitable<std::optional<YouTrackInstance>> get_youtrack_instance(const dorvane::db::Pool& pool,
                                                                              std::int64_t account_id);
/// Inserts or replaces the account's row; a replacement keeps created_at
/// and clears verified_at.
boost::asio::awaitable<void> upsert_youtrack_instance(const dorvane::db::Pool& pool, std::int64_t account_id,
                                                      std::string base_url, dorvane::db::Bytes token_enc,
                                                      std::optional<std::string> label);
/// Stamps verified_at with the current time; no row, no change.
boost::asio::awaitable<void> mark_youtrack_instance_verified(const dorvane::db::Pool& pool, std::int64_t account_id);
/// Whether a row was removed.
boost::asio::awaitable<bool> delete_youtrack_instance(const dorvane::db::Pool& pool, std::int64_t account_id);

/// The queries of one sealed value of the instance table (column `sealed`),
/// by which the master key is checked in a store from before its check value.
std::vector<std::string> sealed_value_samples();

}  // namespace pellox::db
