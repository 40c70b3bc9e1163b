// OAuth clients that anyone may register, the bounds on those that no
// account took into use and on those one account took, and the marks that
// take one into use.

#include "dorvane/db/records.hpp"

#include "base/error.hpp"
#include "base/log.hpp"

namespace dorvane::db {

Task<std::int64_t> register_oauth_client(const Pool& pool, std::string client_id, std::string redirect_uris_json,
                                         std::optional<std::string> client_name, std::string registered_from,
                                         std::int64_t max_unclaimed) {
    co_return co_await pool.with_write("registering oauth client", [&](Connection& c) {
        const auto transaction = begin(c, "starting client registration transaction");
        base::with_context("inserting oauth client", [&] {
            Statement insert(c, "INSERT INTO oauth_clients (client_id, redirect_uris, client_name, created_at, registered_from) VALUES (?, ?, ?, ?, ?)");
            insert.bind_all(client_id, redirect_uris_json, client_name, now_unix(), registered_from).run();
        });
        // The address holding the most gives up its oldest, so that a flood
        // from fewer addresses than the bound takes nobody else's client;
        // the triggers keep the counts, so each step is a few index reads.
        const std::int64_t removed = base::with_context("removing the oldest unclaimed oauth clients", [&] {
            std::int64_t count = 0;
            for (;;) {
                Statement total(c, "SELECT clients FROM unclaimed_client_total");
                if (!total.step() || total.row().integer("clients") <= max_unclaimed) break;
                Statement del(c, "DELETE FROM oauth_clients WHERE rowid = (SELECT rowid FROM oauth_clients "
                                 "WHERE granted_at IS NULL AND registered_from = (SELECT address FROM "
                                 "unclaimed_client_addresses ORDER BY clients DESC, id LIMIT 1) "
                                 "ORDER BY created_at, rowid LIMIT 1)");
                if (del.run() == 0) break;  // the counts disagree with the rows: never loop on them
                ++count;
            }
            return count;
        });
        base::with_context("committing client registration transaction", [&] { transaction->commit(); });
        return removed;
    });
}

Task<std::int64_t> sweep_unclaimed_clients(const Pool& pool, std::int64_t registered_before, std::stop_token stop) {
    // Their codes and tokens, if any were written by hand, go with them,
    // each found by its table's index on client_id.
    co_return co_await sweep_in_steps(pool, "sweeping unclaimed oauth clients", stop, [&](Connection& c) {
        Statement del(c, "DELETE FROM oauth_clients WHERE rowid IN (SELECT rowid FROM oauth_clients "
                         "WHERE granted_at IS NULL AND created_at < ? LIMIT ?)");
        return del.bind_all(registered_before, sweep_step_rows).run();
    });
}

void record_client_use(Connection& c, std::int64_t account_id, const std::string& client_id, bool granted) {
    base::with_context("recording the account's use of the client", [&] {
        // A grant stays a grant: a later consent page only marks the use. A
        // client removed since it was read is recorded for nobody.
        Statement upsert(c, "INSERT INTO oauth_client_uses (account_id, client_id, granted, used_at) "
                            "SELECT ?, client_id, ?, ? FROM oauth_clients WHERE client_id = ? "
                            "ON CONFLICT (account_id, client_id) DO UPDATE SET "
                            "granted = MAX(granted, excluded.granted), used_at = excluded.used_at");
        upsert.bind_all(account_id, granted, now_unix(), client_id).run();
    });
}

void touch_client_use(Connection& c, std::int64_t account_id, const std::string& client_id) {
    base::with_context("marking the account's use of the client", [&] {
        Statement update(c, "UPDATE oauth_client_uses SET used_at = ? WHERE account_id = ? AND client_id = ?");
        update.bind_all(now_unix(), account_id, client_id).run();
    });
}

std::int64_t drop_uses_past_bound(Connection& c, std::int64_t account_id, bool granted, const std::string& kept,
                                  std::int64_t max) {
    return base::with_context("removing the account's least recently used oauth clients", [&] {
        Statement count(c, "SELECT COUNT(*) AS n FROM oauth_client_uses WHERE account_id = ? AND granted = ?");
        count.bind_all(account_id, granted).step();
        std::int64_t over = count.row().integer("n") - max;
        std::int64_t dropped = 0;
        for (; over > 0; --over) {
            // The use just recorded is never the one that goes.
            Statement oldest(c, "SELECT client_id FROM oauth_client_uses WHERE account_id = ? AND granted = ? "
                                "AND client_id <> ? ORDER BY used_at, rowid LIMIT 1");
            oldest.bind_all(account_id, granted, kept);
            const auto client = first_row(oldest, [](const Row& row) { return row.text("client_id"); });
            if (!client) break;
            for (const char* sql : {"DELETE FROM authorization_codes WHERE client_id = ? AND account_id = ?",
                                    "DELETE FROM access_tokens WHERE client_id = ? AND account_id = ?",
                                    "DELETE FROM refresh_tokens WHERE client_id = ? AND account_id = ?",
                                    "DELETE FROM oauth_client_uses WHERE client_id = ? AND account_id = ?"}) {
                Statement del(c, sql);
                del.bind_all(*client, account_id).run();
            }
            // Another account's claim or grant keeps the client.
            Statement del(c, "DELETE FROM oauth_clients WHERE client_id = ? AND NOT EXISTS "
                             "(SELECT 1 FROM oauth_client_uses WHERE client_id = ?)");
            del.bind_all(*client, *client).run();
            ++dropped;
        }
        return dropped;
    });
}

Task<std::int64_t> claim_oauth_client(const Pool& pool, std::string client_id, std::int64_t account_id,
                                      std::int64_t max_claimed) {
    const auto [claimed, removed] = co_await pool.with_write("marking the client claimed", [&](Connection& c) {
        const auto transaction = begin(c, "starting client claim transaction");
        const bool first = base::with_context("marking the client claimed", [&] {
            Statement update(c, "UPDATE oauth_clients SET granted_at = ? WHERE client_id = ? AND granted_at IS NULL");
            return update.bind_all(now_unix(), client_id).run() == 1;
        });
        record_client_use(c, account_id, client_id, false);
        const std::int64_t dropped = drop_uses_past_bound(c, account_id, false, client_id, max_claimed);
        base::with_context("committing client claim transaction", [&] { transaction->commit(); });
        return std::pair{first, dropped};
    });
    base::log::debug("dorvane::db", "db: claimed oauth client",
                     {{"client_id", client_id}, {"account_id", account_id}, {"claimed", claimed}});
    co_return removed;
}

}  // namespace dorvane::db
