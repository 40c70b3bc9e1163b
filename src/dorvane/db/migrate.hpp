#pragma once
// Versioned, checksummed migrations recorded in a ledger table, and the
// store's opening: folder, connection options, pool, migration run.

#include "dorvane/db/pool.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace dorvane::db {

/// One forward migration; it runs inside a transaction.
struct Migration {
    std::int64_t version = 0;
    std::string description;
    std::string sql;
    /// The 48-byte SHA-384 digest of `sql`, exactly as written.
    Bytes checksum;
};

/// A migration with its checksum computed.
Migration make_migration(std::int64_t version, std::string description, std::string sql);

/// The ledger table of applied migrations.
inline constexpr std::string_view ledger_table = "_dorvane_migrations";

/// The front's own migrations (versions 1 to 999), built anew at each call.
std::vector<Migration> generic_migrations();

/// Brings the database up to `migrations` (sorted by version). Every
/// recorded migration is checked before anything is applied; then the
/// missing ones are applied in ascending order, each in its own transaction.
void run_migrations(Connection& connection, std::vector<Migration> migrations);

/// Told of each store file that open_with narrowed to owner-only.
using NarrowedFile = std::function<void(const std::string& file)>;
inline constexpr std::string_view narrowed_store_file_text =
    "store file was readable by other users; narrowed it to owner-only";

/// Opens the store: creates the database file's folder (0700) and a missing
/// database file (0600), takes the group and other bits off an existing
/// database file and its journals (`narrowed` is told of each, or, without
/// it, a warning under this module's target names it), opens the pool and
/// runs the generic migrations followed by `consumer`'s in one run. Once
/// `give_up` is stopped, its connections stop waiting on another's lock.
boost::asio::awaitable<Pool> open_with(net::Runtime& runtime, std::string url, std::vector<Migration> consumer,
                                       NarrowedFile narrowed = {}, std::stop_token give_up = {});

}  // namespace dorvane::db
