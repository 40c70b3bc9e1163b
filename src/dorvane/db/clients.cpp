// The sweep of OAuth clients that no account took into use, and the mark
// that takes one into use.

#include "dorvane/db/records.hpp"

#include "base/log.hpp"

namespace dorvane::db {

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
