#pragma once
// Versioned, checksummed migrations recorded in a ledger table, and the
// store's opening: folder, connection options, pool, migration run.

#include "dorvane/db/pool.hpp"

#include "base/log.hpp"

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

/// Told of each warning about a store file: its message and fields.
using StoreFileWarning = std::function<void(std::string_view message, base::log::Fields fields)>;
inline constexpr std::string_view narrowed_store_file_text =
    "store file was readable by other users; narrowed it to owner-only";
inline constexpr std::string_view foreign_store_file_text =
    "store file belongs to another user and is open to group or others; left as it is";

/// Opens the store: creates the database file's folder (0700) and a missing
/// database file (0600, through links too), takes the group and other bits
/// off an existing database file that is an SQLite database or empty and
/// off its journals, and names each store file of another user open to
/// others (`warn` is told of each, or, without it, a warning under this
/// module's target says it), opens the pool and runs the generic migrations
/// followed by `consumer`'s in one run. Once `give_up` is stopped, its
/// connections stop waiting on another's lock.
boost::asio::awaitable<Pool> open_with(net::Runtime& runtime, std::string url, std::vector<Migration> consumer,
                                       StoreFileWarning warn = {}, std::stop_token give_up = {});

}  // namespace dorvane::db
