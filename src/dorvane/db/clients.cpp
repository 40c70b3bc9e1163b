// OAuth clients that anyone may register, and the bounds on those that no
// account took into use.

#include "dorvane/db/records.hpp"

#include "base/error.hpp"

namespace dorvane::db {

Task<std::int64_t> register_oauth_client(const Pool& pool, std::string client_id, std::string redirect_uris_json,
                                         std::optional<std::string> client_name, std::int64_t max_unclaimed) {
    co_return co_await pool.with_connection("registering oauth client", [&](Connection& c) {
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

Task<std::int64_t> sweep_unclaimed_clients(const Pool& pool, std::int64_t registered_before) {
    co_return co_await pool.with_connection("sweeping unclaimed oauth clients", [registered_before](Connection& c) {
        // Their codes and tokens, if any were written by hand, go with them.
        Statement del(c, "DELETE FROM oauth_clients WHERE granted_at IS NULL AND created_at < ?");
        return del.bind(registered_before).run();
    });
}

}  // namespace dorvane::db
