/*
 * Stores one YouTrack instance per account and reads it back, with the token as opaque sealed
 * bytes throughout. The coroutines hand a job to the pool, as a read or as a write, wait for it,
 * and log only after it has succeeded; a job that throws skips the log line. Each statement is
 * keyed by account_id, the table's primary key, so it touches one row at most. The table must have
 * been created by the migration given here before any query runs.
 */
#include "pellox/db.hpp"

#include "base/log.hpp"
#include "dorvane/db/store.hpp"

namespace pellox::db {
namespace log = base::log;
using dorvane::db::Connection;
using dorvane::db::Statement;

namespace {

// Applied databases check this text's checksum at every start: it never
// changes, comments included.
constexpr const char* instance_schema = R"sql(-- The hosted MCP service's own table: the YouTrack instance each account
-- connects, its base URL, its sealed permanent token and an optional label.
-- Version 1000 keeps it after the front's generic migrations (1 to 999);
-- both lists run as one migrator over the one ledger table, in ascending
-- version order, so accounts(id), created by the generic schema, exists
-- before this table references it.
CREATE TABLE youtrack_instances (
    account_id  INTEGER NOT NULL PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    base_url    TEXT    NOT NULL,
    token_enc   BLOB    NOT NULL,
    label       TEXT,
    created_at  INTEGER NOT NULL,
    updated_at  INTEGER NOT NULL,
    verified_at INTEGER
);
)sql";

// `excluded` is the row the INSERT would have added. created_at is left out of the SET list so
// that the first save's time survives: saved at 100 and again at 200, the row has created_at 100
// and updated_at 200. verified_at goes back to NULL because an earlier probe says nothing about
// the new URL and token.
constexpr const char* upsert_sql =
    "INSERT INTO youtrack_instances\n"
    "             (account_id, base_url, token_enc, label, created_at, updated_at, verified_at)\n"
    "         VALUES (?, ?, ?, ?, ?, ?, NULL)\n"
    "         ON CONFLICT(account_id) DO UPDATE SET\n"
    "             base_url    = excluded.base_url,\n"
    "             token_enc   = excluded.token_enc,\n"
    "             label       = excluded.label,\n"
    "             updated_at  = excluded.updated_at,\n"
    "             verified_at = NULL";

// Columns are read by name, so SELECT * does not tie this to their order. The two nullable columns
// need the optional readers.
YouTrackInstance read_instance(const dorvane::db::Row& row) {
    return YouTrackInstance{
        .account_id = row.integer("account_id"),
        .base_url = row.text("base_url"),
        .token_enc = row.blob("token_enc"),
        .label = row.optional_text("label"),
        .created_at = row.integer("created_at"),
        .updated_at = row.integer("updated_at"),
        .verified_at = row.optional_integer("verified_at"),
    };
}

}  // namespace

std::vector<dorvane::db::Migration> instance_migrations() {
    return {dorvane::db::make_migration(1000, "youtrack instance", instance_schema)};
}

// Runs synchronously on a connection the caller already holds, and does not log; such a caller
// reports the result through log_instance_read.
std::optional<YouTrackInstance> read_youtrack_instance(Connection& connection, std::int64_t account_id) {
    Statement select(connection, "SELECT * FROM youtrack_instances WHERE account_id = ?");
    select.bind(account_id);
    return dorvane::db::first_row(select, read_instance);
}

void log_instance_read(std::int64_t account_id, bool found) {
    log::debug(log_target, "db: get youtrack instance", {{"account_id", account_id}, {"found", found}});
}

boost::asio::awaitable<std::optional<YouTrackInstance>> get_youtrack_instance(const dorvane::db::Pool& pool,
                                                                              std::int64_t account_id) {
    auto row = co_await pool.with_connection("fetching youtrack instance", [account_id](Connection& c) {
        return read_youtrack_instance(c, account_id);
    });
    log_instance_read(account_id, row.has_value());
    co_return row;
}

boost::asio::awaitable<void> upsert_youtrack_instance(const dorvane::db::Pool& pool, std::int64_t account_id,
                                                      std::string base_url, dorvane::db::Bytes token_enc,
                                                      std::optional<std::string> label) {
    // One reading of the clock fills both created_at and updated_at, so they are equal in a new
    // row.
    const std::int64_t now = dorvane::db::now_unix();
    // Capturing by reference works because the parameters live in the coroutine's frame, which
    // stays in place while the write is awaited; base_url is also needed afterwards for the log.
    co_await pool.with_write("storing youtrack instance", [&](Connection& c) {
        Statement upsert(c, upsert_sql);
        // The values must follow the column order of upsert_sql; its seventh column is a literal
        // NULL and takes none.
        upsert.bind_all(account_id, base_url, token_enc, label, now, now).run();
    });
    log::info(log_target, "db: stored youtrack instance", {{"account_id", account_id}, {"base_url", base_url}});
}

boost::asio::awaitable<void> mark_youtrack_instance_verified(const dorvane::db::Pool& pool, std::int64_t account_id) {
    const std::int64_t now = dorvane::db::now_unix();
    co_await pool.with_write("marking youtrack instance verified", [account_id, now](Connection& c) {
        Statement update(c, "UPDATE youtrack_instances SET verified_at = ? WHERE account_id = ?");
        update.bind_all(now, account_id).run();
    });
    log::debug(log_target, "db: marked youtrack instance verified", {{"account_id", account_id}});
}

boost::asio::awaitable<bool> delete_youtrack_instance(const dorvane::db::Pool& pool, std::int64_t account_id) {
    const bool deleted = co_await pool.with_write("deleting youtrack instance", [account_id](Connection& c) {
        Statement del(c, "DELETE FROM youtrack_instances WHERE account_id = ?");
        // run() gives the number of rows changed, here 0 or 1.
        return del.bind(account_id).run() > 0;
    });
    log::info(log_target, "db: delete youtrack instance", {{"account_id", account_id}, {"deleted", deleted}});
    co_return deleted;
}

std::vector<std::string> sealed_value_samples() {
    // The alias gives the column the name `sealed`, which the reader of these samples expects; an
    // empty table yields no row.
    return {"SELECT token_enc AS sealed FROM youtrack_instances LIMIT 1"};
}

}  // namespace pellox::db
