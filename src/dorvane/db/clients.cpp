// OAuth clients that anyone may register, the bounds on those that no
// account took into use, and the mark that takes one into use.

#include "dorvane/db/records.hpp"

#include "base/error.hpp"
#include "base/log.hpp"

namespace dorvane::db {

Task<std::int64_t> register_oauth_client(const Pool& pool, std::string client_id, std::string redirect_uris_json,
                                         std::optional<std::string> client_name, std::int64_t max_unclaimed) {
    co_return co_await pool.with_write("registering oauth client", [&](Connection& c) {
        const auto transaction = begin(c, "starting client registration transaction");
        base::with_context("inserting oauth client", [&] {
            Statement insert(c, "INSERT INTO oauth_clients (client_id, redirect_uris, client_name, created_at) VALUES (?, ?, ?, ?)");
            insert.bind_all(client_id, redirect_uris_json, client_name, now_unix()).run();
        });
        // The newest stay (a client mid-authorization registered moments
        // ago); within a second, the later rowid is the newer.
        const std::int64_t removed = base::with_context("removing the oldest unclaimed oauth clients", [&] {
            Statement del(c, "DELETE FROM oauth_clients WHERE rowid IN (SELECT rowid FROM oauth_clients WHERE granted_at IS NULL ORDER BY created_at DESC, rowid DESC LIMIT -1 OFFSET ?)");
            return del.bind(max_unclaimed).run();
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

Task<void> claim_oauth_client(const Pool& pool, std::string client_id) {
    const bool claimed = co_await pool.with_write("marking the client claimed", [&](Connection& c) {
        Statement update(c, "UPDATE oauth_clients SET granted_at = ? WHERE client_id = ? AND granted_at IS NULL");
        return update.bind_all(now_unix(), client_id).run() == 1;
    });
    base::log::debug("dorvane::db", "db: claimed oauth client", {{"client_id", client_id}, {"claimed", claimed}});
}

}  // namespace dorvane::db
